import QtQuick
import Corvane.Widgets
import Corvane.Features.Security

// The security tab: kill switch, reduced motion, proxy mode, DNS, rule strategies and custom
// rules, each in its own panel; the dialogs for pasting, the rule policy, renaming, deleting and
// editing rules. Everything shown comes from the view model; taps go back to it.
Item {
    id: page
    objectName: "securityScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)
    readonly property var actionLabels: ({ "proxy": "代理", "direct": "直连", "block": "拦截" })
    readonly property var actionOptions: [{ "label": "代理", "value": "proxy" },
                                          { "label": "直连", "value": "direct" },
                                          { "label": "拦截", "value": "block" }]

    // Dialog state: which one is open and what it works on.
    property bool pasteOpen: false
    property var renaming: null      // { id, name }
    property var deletingStrategy: null
    property var editingRule: null   // { id, pattern, action } (id "" for a new rule)
    property var deletingRule: null

    SecurityViewModel {
        id: vm
        objectName: "securityViewModel"
    }

    TechGridBackground { anchors.fill: parent }

    // Loading: only a progress indicator.
    Column {
        objectName: "securityLoading"
        anchors.centerIn: parent
        visible: vm.loading
        spacing: 10
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28; height: 28; radius: 14
            color: "transparent"
            border.color: Theme.accent
            border.width: 3
            Rectangle { width: 8; height: 8; radius: 4; color: Theme.accent; x: 10; y: -3 }
            RotationAnimation on rotation {
                running: vm.loading
                loops: Animation.Infinite
                from: 0; to: 360; duration: 900
            }
        }
        PlainText {
            width: implicitWidth
            text: "加载中…"
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: !vm.loading
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pageTopMargin(page.width)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Keyboard focus (Tab, or an assistive technology's focus request) on a control out of
        // view scrolls the page so that the control sits in its upper third.
        function reveal(item) {
            if (!item || vm.loading) return
            let inside = item.parent
            while (inside && inside !== column) inside = inside.parent
            if (!inside) return
            const top = item.mapToItem(column, 0, 0).y + column.y
            if (top >= contentY && top + item.height <= contentY + height) return
            const most = Math.max(0, contentHeight - height)
            contentY = Math.max(0, Math.min(most, top - height / 3))
        }
        Connections {
            target: page.Window.window
            function onActiveFocusItemChanged() { flick.reveal(page.Window.window.activeFocusItem) }
        }

        Column {
            id: column
            x: page.side
            y: Theme.pageTopMargin(page.width)
            width: page.width - 2 * page.side
            spacing: page.compact ? 12 : 16

            Text {
                objectName: "pageTitle"
                text: "安全规则"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(22)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PlainText {
                text: "代理规则、DNS、自定义规则（仅本地配置）。修改后需重新连接才能生效。"
            }

            // The running tunnel does not have the latest change yet.
            Rectangle {
                objectName: "reconnectBanner"
                visible: vm.reconnectOffered || vm.reconnecting
                width: parent.width
                height: Math.max(52, reconnectText.implicitHeight + 20)
                radius: 12
                color: "#2200E0FF"
                border.color: "#6600E0FF"
                border.width: 1
                PlainText {
                    id: reconnectText
                    anchors { left: parent.left; right: reconnectButton.left; verticalCenter: parent.verticalCenter
                              leftMargin: 14; rightMargin: 10 }
                    width: undefined
                    dim: false
                    text: vm.reconnecting ? "正在重新连接…" : "设置已修改，当前连接需重新连接后生效"
                }
                PillButton {
                    id: reconnectButton
                    objectName: "reconnectButton"
                    anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    text: "立即重连"
                    primary: true
                    enabled: vm.reconnectOffered && !vm.reconnecting
                    onClicked: vm.reconnectNow()
                }
            }

            // 1. Kill switch.
            SettingsPanel {
                objectName: "killSwitchPanel"
                width: parent.width
                heading: "断网保护"
                PlainText {
                    text: "开启后，禁止本地流量直连外网，仅走 VPN；断开时阻止本机流量，防止泄露。 Windows 需以管理员身份运行。"
                }
                ToggleRow {
                    label: "断网保护"
                    switchName: "killSwitchToggle"
                    checked: vm.killSwitch
                    onToggled: (on) => vm.setKillSwitch(on)
                }
                Rectangle {
                    objectName: "killSwitchMessage"
                    visible: vm.killSwitchMessage !== ""
                    width: parent.width
                    height: killText.implicitHeight + 16
                    radius: 10
                    color: "#33FF4D5E"
                    border.color: "#99FF4D5E"
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: vm.killSwitchMessage
                    PlainText {
                        id: killText
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
                        width: undefined
                        color: "#FFB3BA"
                        text: vm.killSwitchMessage
                        Accessible.ignored: true
                    }
                }
            }

            // 2. Accessibility.
            SettingsPanel {
                objectName: "motionPanel"
                width: parent.width
                heading: "无障碍"
                PlainText { text: "开启后，首页连接按钮将关闭脉冲与呼吸动画，减少视觉干扰。" }
                ToggleRow {
                    label: "减弱动画"
                    switchName: "reduceMotionToggle"
                    checked: vm.reduceMotion
                    onToggled: (on) => vm.setReduceMotion(on)
                }
            }

            // 3. Proxy rules.
            SettingsPanel {
                objectName: "proxyPanel"
                width: parent.width
                heading: "代理规则"
                ChipRow {
                    width: parent.width
                    namePrefix: "proxyChip_"
                    options: [{ "label": "智能", "value": "smart" }, { "label": "全局", "value": "global" }]
                    selected: vm.proxyMode
                    onPicked: (value) => vm.tapProxyMode(value)
                }
            }

            // 4. DNS.
            SettingsPanel {
                objectName: "dnsPanel"
                width: parent.width
                heading: "DNS"
                ChipRow {
                    width: parent.width
                    namePrefix: "dnsChip_"
                    options: [{ "label": "系统默认", "value": "system" }, { "label": "自定义", "value": "custom" }]
                    selected: vm.dnsMode
                    onPicked: (value) => vm.tapDnsMode(value)
                }
                InputBox {
                    id: dnsField
                    objectName: "customDnsField"
                    visible: vm.dnsMode === "custom"
                    width: parent.width
                    hint: "如 8.8.8.8,8.8.4.4"
                    name: "自定义 DNS 服务器"
                    maximumLength: 1000
                    onEdited: (text) => vm.editCustomDns(text)
                    // The stored text goes into the field once the page has loaded.
                    readonly property bool loaded: !vm.loading
                    onLoadedChanged: if (loaded) text = vm.customDns
                    Component.onCompleted: if (loaded) text = vm.customDns
                }
                PlainText {
                    objectName: "dnsError"
                    visible: vm.dnsMode === "custom" && vm.dnsError !== ""
                    color: "#FF8A95"
                    text: vm.dnsError
                    Accessible.role: Accessible.AlertMessage
                }
            }

            // 5. Strategy rules.
            SettingsPanel {
                objectName: "strategyPanel"
                width: parent.width
                heading: "策略规则"
                PlainText { text: "导入 Shadowrocket 规则，多策略并存、按需切换。修改后需重新连接生效。" }
                Row {
                    spacing: 10
                    PillButton {
                        objectName: "fileImportButton"
                        text: "文件导入"
                        enabled: !vm.importing
                        onClicked: vm.importFile()
                    }
                    PillButton {
                        objectName: "pasteImportButton"
                        text: "粘贴 URL"
                        enabled: !vm.importing
                        onClicked: page.pasteOpen = true
                    }
                }
                Column {
                    objectName: "importProgress"
                    visible: vm.importing
                    width: parent.width
                    spacing: 6
                    PlainText {
                        objectName: "importStatus"
                        dim: false
                        text: vm.importStatusText
                    }
                    Rectangle {
                        id: track
                        width: parent.width
                        height: 6
                        radius: 3
                        color: "#24FFFFFF"
                        clip: true
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: "导入进度"
                        Accessible.description: vm.importProgress >= 0
                                                ? Math.round(vm.importProgress * 100) + "%" : vm.importStatusText
                        Rectangle {
                            objectName: "importBar"
                            visible: vm.importProgress >= 0
                            height: parent.height
                            radius: 3
                            color: Theme.accent
                            width: parent.width * Math.max(0, vm.importProgress)
                        }
                        // Length unknown: a block sweeps across while the import runs.
                        Rectangle {
                            visible: vm.importProgress < 0
                            height: parent.height
                            radius: 3
                            color: Theme.accent
                            width: parent.width / 4
                            x: vm.reduceMotion ? parent.width * 3 / 8 : 0
                            NumberAnimation on x {
                                running: vm.importing && vm.importProgress < 0 && !vm.reduceMotion
                                loops: Animation.Infinite
                                from: -track.width / 4; to: track.width; duration: 1100
                            }
                        }
                    }
                }
                PlainText {
                    objectName: "importError"
                    visible: !vm.importing && vm.importError !== ""
                    color: "#FF8A95"
                    text: vm.importError
                    Accessible.role: Accessible.AlertMessage
                }
                PlainText {
                    objectName: "noStrategies"
                    visible: vm.strategies.length === 0
                    text: "暂无策略，请导入规则文件或扫码导入"
                }
                Repeater {
                    model: vm.strategies
                    delegate: Rectangle {
                        id: strategyRow
                        required property var modelData
                        required property int index
                        objectName: "strategyRow_" + index
                        width: parent ? parent.width : 0
                        height: 58
                        radius: 12
                        color: modelData.active ? "#2600E0FF" : (rowMouse.containsMouse ? "#14FFFFFF" : "#0AFFFFFF")
                        border.color: modelData.active ? "#9900E0FF" : Theme.fieldBorder
                        border.width: 1
                        Item {
                            id: pick
                            anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: actions.left }
                            activeFocusOnTab: true
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: strategyRow.modelData.name
                            Accessible.description: strategyRow.modelData.countText
                            Accessible.checkable: true
                            Accessible.checked: strategyRow.modelData.active
                            Accessible.onPressAction: vm.activateStrategy(strategyRow.modelData.id)
                            Keys.onReturnPressed: vm.activateStrategy(strategyRow.modelData.id)
                            Keys.onEnterPressed: vm.activateStrategy(strategyRow.modelData.id)
                            Keys.onSpacePressed: vm.activateStrategy(strategyRow.modelData.id)
                            Rectangle {
                                id: mark
                                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                                width: 18; height: 18; radius: 9
                                color: "transparent"
                                border.color: strategyRow.modelData.active ? Theme.accent : Theme.textDim
                                border.width: 2
                                Rectangle {
                                    anchors.centerIn: parent
                                    visible: strategyRow.modelData.active
                                    width: 8; height: 8; radius: 4
                                    color: Theme.accent
                                }
                            }
                            Column {
                                anchors { left: mark.right; leftMargin: 12; right: parent.right; rightMargin: 6
                                          verticalCenter: parent.verticalCenter }
                                spacing: 2
                                Text {
                                    width: parent.width
                                    text: strategyRow.modelData.name
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(14)
                                    font.weight: strategyRow.modelData.active ? Font.DemiBold : Font.Normal
                                }
                                Text {
                                    text: strategyRow.modelData.countText
                                    color: Theme.textDim
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(12)
                                }
                            }
                            MouseArea {
                                id: rowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: vm.activateStrategy(strategyRow.modelData.id)
                            }
                            FocusRing { anchors.fill: parent; shown: pick.activeFocus }
                        }
                        Row {
                            id: actions
                            anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                            IconAction {
                                icon: "edit"
                                name: "重命名 " + strategyRow.modelData.name
                                onClicked: page.renaming = { "id": strategyRow.modelData.id, "name": strategyRow.modelData.name }
                            }
                            IconAction {
                                icon: "delete"
                                tint: "#FF8A95"
                                name: "删除 " + strategyRow.modelData.name
                                onClicked: page.deletingStrategy = { "id": strategyRow.modelData.id, "name": strategyRow.modelData.name }
                            }
                        }
                    }
                }
            }

            // 6. Custom rules.
            SettingsPanel {
                objectName: "rulesPanel"
                width: parent.width
                heading: "自定义规则"
                trailing: PillButton {
                    objectName: "addRuleButton"
                    text: "添加"
                    accessibleName: "添加规则"
                    implicitHeight: 30
                    onClicked: page.editingRule = { "id": "", "pattern": "", "action": "proxy" }
                }
                PlainText {
                    text: "填写域名即可，如 example.com 或 www.example.com，不要带 http:// 或 https://。新规则在重新连接 VPN 后生效。"
                }
                PlainText {
                    objectName: "noRules"
                    visible: vm.rules.length === 0
                    text: "暂无规则"
                }
                Repeater {
                    model: vm.rules
                    delegate: Rectangle {
                        id: ruleRow
                        required property var modelData
                        required property int index
                        objectName: "ruleRow_" + index
                        width: parent ? parent.width : 0
                        height: 48
                        radius: 12
                        color: "#0AFFFFFF"
                        border.color: Theme.fieldBorder
                        border.width: 1
                        ToggleSwitch {
                            id: ruleToggle
                            anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                            implicitWidth: 40
                            implicitHeight: 22
                            name: "启用 " + ruleRow.modelData.pattern
                            checked: ruleRow.modelData.enabled
                            onToggled: (on) => vm.setRuleEnabled(ruleRow.modelData.id, on)
                        }
                        Text {
                            anchors { left: ruleToggle.right; leftMargin: 10; right: ruleActions.left; rightMargin: 6
                                      verticalCenter: parent.verticalCenter }
                            text: ruleRow.modelData.text
                            elide: Text.ElideRight
                            color: ruleRow.modelData.enabled ? Theme.text : Theme.textDim
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(14)
                            Accessible.role: Accessible.ListItem
                            Accessible.name: text
                        }
                        Row {
                            id: ruleActions
                            anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                            IconAction {
                                icon: "edit"
                                name: "编辑 " + ruleRow.modelData.pattern
                                onClicked: page.editingRule = { "id": ruleRow.modelData.id, "pattern": ruleRow.modelData.pattern,
                                                                "action": ruleRow.modelData.action }
                            }
                            IconAction {
                                icon: "delete"
                                tint: "#FF8A95"
                                name: "删除 " + ruleRow.modelData.pattern
                                onClicked: page.deletingRule = { "id": ruleRow.modelData.id, "pattern": ruleRow.modelData.pattern }
                            }
                        }
                    }
                }
            }
        }
    }

    // "粘贴 URL 或规则".
    ModalFrame {
        id: pasteDialog
        objectName: "pasteDialog"
        title: "粘贴 URL 或规则"
        open: page.pasteOpen
        onOpenChanged: if (open) { pasteField.text = ""; pasteField.input.forceActiveFocus() }
        onCloseRequested: page.pasteOpen = false
        InputBox {
            id: pasteField
            objectName: "pasteField"
            width: parent.width
            multiLine: true
            lines: 4
            hint: "粘贴规则文件 URL 或 Base64 编码内容"
            onAccepted: importButton.clicked()
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton {
                objectName: "pasteCancel"
                text: "取消"
                onClicked: page.pasteOpen = false
            }
            PillButton {
                id: importButton
                objectName: "pasteConfirm"
                text: "导入"
                primary: true
                onClicked: {
                    const text = pasteField.text.trim()
                    page.pasteOpen = false
                    if (text !== "") vm.importPasted(text)
                }
            }
        }
    }

    // The policy for rule lines that carry none.
    ModalFrame {
        objectName: "policyDialog"
        title: "选择规则策略"
        open: vm.policyPending
        onOpenChanged: if (open) policyChips.forceActiveFocus()
        onCloseRequested: vm.choosePolicy("")
        property string choice: "proxy"
        id: policyDialog
        PlainText {
            text: "该规则集中有 " + vm.policylessCount + " 条规则没有策略列，请为它们选择统一的策略："
        }
        ChipRow {
            id: policyChips
            width: parent.width
            namePrefix: "policyChip_"
            options: page.actionOptions
            selected: policyDialog.choice
            onPicked: (value) => policyDialog.choice = value
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton {
                objectName: "policyCancel"
                text: "取消"
                accessibleName: "取消导入"
                onClicked: vm.choosePolicy("")
            }
            PillButton {
                objectName: "policyConfirm"
                text: "导入"
                accessibleName: "按所选策略导入"
                primary: true
                onClicked: vm.choosePolicy(policyDialog.choice)
            }
        }
    }

    // "重命名策略".
    ModalFrame {
        objectName: "renameDialog"
        title: "重命名策略"
        open: page.renaming !== null
        onOpenChanged: if (open) { renameField.text = page.renaming.name; renameField.input.forceActiveFocus(); renameField.input.selectAll() }
        onCloseRequested: page.renaming = null
        InputBox {
            id: renameField
            objectName: "renameField"
            width: parent.width
            hint: "策略名称"
            onAccepted: renameSave.clicked()
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton { text: "取消"; onClicked: page.renaming = null }
            PillButton {
                id: renameSave
                objectName: "renameSave"
                text: "保存"
                primary: true
                onClicked: if (vm.renameStrategy(page.renaming.id, renameField.text)) page.renaming = null
            }
        }
    }

    // "删除策略" / "删除规则".
    ModalFrame {
        objectName: "deleteDialog"
        readonly property bool forRule: page.deletingRule !== null
        title: forRule ? "删除规则" : "删除策略"
        open: page.deletingRule !== null || page.deletingStrategy !== null
        onOpenChanged: if (open) deleteConfirm.forceActiveFocus()
        onCloseRequested: { page.deletingRule = null; page.deletingStrategy = null }
        PlainText {
            dim: false
            text: page.deletingRule !== null ? "确定删除规则「" + page.deletingRule.pattern + "」？"
                  : (page.deletingStrategy !== null ? "确定删除策略「" + page.deletingStrategy.name + "」？" : "")
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton { text: "取消"; onClicked: { page.deletingRule = null; page.deletingStrategy = null } }
            PillButton {
                id: deleteConfirm
                objectName: "deleteConfirm"
                text: "删除"
                primary: true
                danger: true
                onClicked: {
                    if (page.deletingRule !== null) vm.deleteRule(page.deletingRule.id)
                    else if (page.deletingStrategy !== null) vm.deleteStrategy(page.deletingStrategy.id)
                    page.deletingRule = null
                    page.deletingStrategy = null
                }
            }
        }
    }

    // The rule editor ("添加规则" / "编辑规则").
    ModalFrame {
        id: ruleDialog
        objectName: "ruleDialog"
        property string action: "proxy"
        title: page.editingRule !== null && page.editingRule.pattern !== "" ? "编辑规则" : "添加规则"
        open: page.editingRule !== null
        onOpenChanged: if (open) {
            ruleField.text = page.editingRule.pattern
            ruleDialog.action = page.editingRule.action || "proxy"
            ruleField.input.forceActiveFocus()
        }
        onCloseRequested: page.editingRule = null
        function save() {
            const ok = page.editingRule.id === "" ? vm.addRule(ruleField.text, ruleDialog.action)
                                                  : vm.editRule(page.editingRule.id, ruleField.text, ruleDialog.action)
            if (ok) page.editingRule = null
        }
        PlainText { text: "规则（域名或 IP）" }
        InputBox {
            id: ruleField
            objectName: "ruleField"
            width: parent.width
            name: "规则（域名或 IP）"
            hint: "如 example.com 或 www.example.com，不要带 http/https"
            onAccepted: ruleDialog.save()
        }
        PlainText { text: "动作" }
        ChipRow {
            width: parent.width
            namePrefix: "ruleAction_"
            options: page.actionOptions
            selected: ruleDialog.action
            onPicked: (value) => ruleDialog.action = value
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton { objectName: "ruleCancel"; text: "取消"; onClicked: page.editingRule = null }
            PillButton {
                objectName: "ruleSave"
                text: "保存"
                accessibleName: "保存规则"
                primary: true
                onClicked: ruleDialog.save()
            }
        }
    }
}
