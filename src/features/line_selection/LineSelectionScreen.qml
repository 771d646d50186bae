import QtQuick
import Corvane.Widgets
import Corvane.Features.LineSelection

// The line-selection tab: the header, the test overview with its progress, the filter bar
// (pinned while the cards scroll), the recommended line and one card per node. Non-members see
// the subscribe guide. Everything shown comes from the view model; taps go back to it.
Item {
    id: page
    objectName: "lineSelectionScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)

    LineSelectionViewModel {
        id: vm
        objectName: "lineSelectionViewModel"
    }
    // Back on screen (from the subscribe screen): the view model decides whether to reload.
    onVisibleChanged: if (visible) vm.shown()

    function gradeColor(key) {
        return key === "excellent" ? "#2EE59D" : key === "good" ? Theme.accent
             : key === "average" ? "#FFD27A" : "#FF6B7A"
    }
    function congestionColor(key) {
        return key === "normal" ? "#2EE59D" : key === "medium" ? "#FFD27A"
             : key === "congested" ? "#FFA24D" : "#FF6B7A"
    }

    TechGridBackground { anchors.fill: parent }

    // First load.
    ProgressRing {
        objectName: "loadingRing"
        visible: vm.view === "ring"
        running: visible
        anchors.centerIn: parent
        size: 40
        lineWidth: 3
        Accessible.role: Accessible.StaticText
        Accessible.name: "正在加载"
    }

    // Not a member: the guide.
    GlassPanel {
        visible: vm.view === "guide"
        x: page.side
        y: Theme.pageTopMargin(page.width) + 40
        width: page.width - 2 * page.side
        height: guide.implicitHeight + 48
        Column {
            id: guide
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 16
            Text {
                text: "专业选线"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(20)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "开通会员后可使用专业选线，检测丢包、抖动和线路稳定性。"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            NeonButton {
                objectName: "subscribeButton"
                text: "立即开通"
                action: () => vm.openSubscribe()
            }
        }
    }

    // Members: one page of cards under the overview and the pinned filter bar.
    ListView {
        id: list
        objectName: "lineList"
        visible: vm.view === "page"
        anchors.fill: parent
        anchors.leftMargin: page.side
        anchors.rightMargin: page.side
        clip: true
        model: vm.lines
        spacing: 10
        reuseItems: true
        cacheBuffer: 600
        boundsBehavior: Flickable.StopAtBounds
        headerPositioning: ListView.InlineHeader
        // While the user has not scrolled away from the top, the top stays in view when the
        // header grows (the recommended line appears).
        property bool followTop: true
        onMovementStarted: followTop = false
        onMovementEnded: followTop = contentY <= originY + 1

        header: Column {
            width: list.width
            spacing: 14
            onHeightChanged: if (list.followTop) list.positionViewAtBeginning()
            topPadding: Theme.pageTopMargin(page.width)

            Column {
                width: parent.width
                spacing: 6
                Text {
                    objectName: "pageTitle"
                    text: "专业选线"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(20)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "检测丢包、延迟、抖动和线路稳定性，帮助选择更稳定的线路。"
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // The test overview.
            GlassPanel {
                width: parent.width
                height: overview.implicitHeight + 32
                Column {
                    id: overview
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 12
                    Item {
                        width: parent.width
                        height: 22
                        Text {
                            text: "测试概览"
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(16)
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            anchors.right: parent.right
                            text: "每节点 100 次探测"
                            color: Theme.textDim
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(12)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Rectangle {
                        objectName: "testProgress"
                        width: parent.width
                        height: 6
                        radius: 3
                        color: "#1AFFFFFF"
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: "测试进度 " + vm.completedCount + "/" + vm.totalCount
                        Rectangle {
                            width: parent.width * vm.progress
                            height: parent.height
                            radius: 3
                            color: Theme.accent
                        }
                    }
                    Row {
                        width: parent.width
                        Repeater {
                            model: [
                                { label: "总节点", value: vm.totalCount },
                                { label: "已完成", value: vm.completedCount },
                                { label: "测试中", value: vm.testingCount },
                                { label: "剩余", value: vm.remainingCount }
                            ]
                            Column {
                                required property var modelData
                                width: overview.width / 4
                                spacing: 2
                                Accessible.role: Accessible.StaticText
                                Accessible.name: modelData.label + " " + modelData.value
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: parent.modelData.value
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(18)
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: parent.modelData.label
                                    color: Theme.textDim
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(12)
                                }
                            }
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 12
                        NeonButton {
                            objectName: "startTestButton"
                            width: (parent.width - 12) / 2
                            text: "开始测试"
                            enabled: !vm.testing
                            action: () => vm.startTesting()
                        }
                        Rectangle {
                            id: second
                            objectName: "secondTestButton"
                            width: (parent.width - 12) / 2
                            height: 48
                            radius: 24
                            color: secondMouse.pressed ? "#3300E0FF" : "transparent"
                            border.color: activeFocus ? Theme.text : Theme.accent
                            border.width: 1
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: vm.secondButtonText
                            Accessible.onPressAction: vm.pressSecondButton()
                            Keys.onReturnPressed: vm.pressSecondButton()
                            Keys.onEnterPressed: vm.pressSecondButton()
                            Keys.onSpacePressed: vm.pressSecondButton()
                            Text {
                                anchors.centerIn: parent
                                text: vm.secondButtonText
                                color: Theme.accent
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(16)
                                font.weight: Font.DemiBold
                            }
                            MouseArea { id: secondMouse; anchors.fill: parent; onClicked: vm.pressSecondButton() }
                        }
                    }
                }
            }

            // The recommended line.
            GlassPanel {
                objectName: "recommendedPanel"
                visible: vm.hasRecommended
                width: parent.width
                height: recommended.implicitHeight + 28
                border.color: Theme.accent
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: "推荐线路：" + vm.recommendedText
                Accessible.onPressAction: vm.switchToRecommended()
                Keys.onReturnPressed: vm.switchToRecommended()
                Keys.onEnterPressed: vm.switchToRecommended()
                MouseArea { anchors.fill: parent; onClicked: vm.switchToRecommended() }
                Item {
                    id: recommended
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
                    implicitHeight: Math.max(recommendedColumn.implicitHeight, 40)
                    Column {
                        id: recommendedColumn
                        anchors { left: parent.left; right: switchNow.left; rightMargin: 10 }
                        spacing: 4
                        Text {
                            text: "推荐线路："
                            color: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(13)
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: vm.recommendedText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(13)
                        }
                    }
                    NeonButton {
                        id: switchNow
                        objectName: "switchRecommendedButton"
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        implicitWidth: 96
                        implicitHeight: 36
                        text: "立即切换"
                        action: () => vm.switchToRecommended()
                    }
                }
            }
            // Where the filter bar rests before it is pinned.
            Item { width: parent.width; height: filterBar.height }
        }

        footer: Item { width: list.width; height: 24 }

        delegate: Rectangle {
            id: card
            required property int index
            required property string nodeId
            required property string name
            required property string region
            required property bool hasResult
            required property string gradeLabel
            required property string gradeKey
            required property string congestionLabel
            required property string congestionKey
            required property bool connected
            required property string avgText
            required property string lossText
            required property string jitterText
            required property string spreadText
            required property string exchangeText
            required property string minText
            required property string maxText
            required property string statusText
            required property bool statusIsError
            required property bool testing
            required property real testProgress
            required property string errorText
            required property string accessibleName
            width: list.width
            height: cardColumn.implicitHeight + 24
            radius: 14
            color: connected ? "#1F00E0FF" : "#B30E121B"
            border.color: activeFocus ? Theme.text : (connected ? "#9900E0FF" : Theme.panelBorder)
            border.width: activeFocus ? 2 : 1
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: accessibleName
            Accessible.onPressAction: vm.switchTo(nodeId)
            Keys.onReturnPressed: vm.switchTo(nodeId)
            Keys.onEnterPressed: vm.switchTo(nodeId)
            Keys.onSpacePressed: vm.switchTo(nodeId)
            onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
            MouseArea { anchors.fill: parent; onClicked: vm.switchTo(card.nodeId) }

            Column {
                id: cardColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                spacing: 8
                Item {
                    width: parent.width
                    height: 28
                    Row {
                        anchors { left: parent.left; right: switchButton.left; rightMargin: 8
                                  verticalCenter: parent.verticalCenter }
                        spacing: 6
                        Text {
                            width: Math.min(implicitWidth, parent.width - badges.width - 6)
                            text: card.name
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(15)
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Row {
                            id: badges
                            spacing: 4
                            anchors.verticalCenter: parent.verticalCenter
                            Repeater {
                                model: [
                                    { text: card.region, tone: "#8A93A6", shown: true },
                                    { text: card.gradeLabel, tone: page.gradeColor(card.gradeKey), shown: card.hasResult },
                                    { text: card.congestionLabel, tone: page.congestionColor(card.congestionKey), shown: card.hasResult }
                                ]
                                Rectangle {
                                    required property var modelData
                                    visible: modelData.shown
                                    height: 20
                                    width: badgeText.implicitWidth + 12
                                    radius: 10
                                    // The tone comes as a text or as a theme colour; either way a
                                    // faint fill of it.
                                    readonly property color toneColor: modelData.tone
                                    color: Qt.rgba(toneColor.r, toneColor.g, toneColor.b, 0x29 / 255)
                                    Text {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        text: parent.modelData.text
                                        color: parent.modelData.tone
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.fontSize(11)
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        id: switchButton
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        height: 28
                        width: switchText.implicitWidth + 24
                        radius: 14
                        color: card.connected ? "transparent" : (switchMouse.pressed ? "#3300E0FF" : "#1F00E0FF")
                        border.color: card.connected ? Theme.fieldBorder : Theme.accent
                        border.width: 1
                        Text {
                            id: switchText
                            anchors.centerIn: parent
                            text: card.connected ? "已连接" : "切换"
                            color: card.connected ? Theme.textDim : Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(12)
                            font.weight: Font.DemiBold
                        }
                        MouseArea {
                            id: switchMouse
                            anchors.fill: parent
                            enabled: !card.connected
                            onClicked: vm.switchTo(card.nodeId)
                        }
                    }
                }
                Grid {
                    width: parent.width
                    columns: page.compact ? 4 : 7
                    rowSpacing: 6
                    Repeater {
                        model: [
                            { label: "平均延迟", value: card.avgText },
                            { label: "丢包", value: card.lossText },
                            { label: "抖动", value: card.jitterText },
                            { label: "波动", value: card.spreadText },
                            { label: "收发", value: card.exchangeText },
                            { label: "min", value: card.minText },
                            { label: "max", value: card.maxText }
                        ]
                        Column {
                            required property var modelData
                            width: cardColumn.width / (page.compact ? 4 : 7)
                            spacing: 1
                            Text {
                                text: parent.modelData.value
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(13)
                            }
                            Text {
                                text: parent.modelData.label
                                color: Theme.textDim
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(11)
                            }
                        }
                    }
                }
                Text {
                    text: card.statusText
                    color: card.statusIsError ? "#FF6B7A" : (card.testing ? Theme.accent : Theme.textDim)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(12)
                }
                Rectangle {
                    visible: card.testing
                    width: parent.width
                    height: 3
                    radius: 1.5
                    color: "#1AFFFFFF"
                    Rectangle { width: parent.width * card.testProgress; height: parent.height
                                radius: 1.5; color: Theme.accent }
                }
                Text {
                    visible: !card.testing && card.errorText !== ""
                    width: parent.width
                    elide: Text.ElideRight
                    text: card.errorText
                    color: "#FF6B7A"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(12)
                }
            }
        }
    }

    // The filter bar, pinned under the top of the page once the overview has scrolled away.
    Rectangle {
        id: filterBar
        objectName: "filterBar"
        visible: vm.view === "page"
        readonly property real restY: list.headerItem
            ? list.headerItem.y - list.contentY + list.headerItem.height - height : 0
        x: page.side
        y: Math.max(0, restY)
        z: 2
        width: page.width - 2 * page.side
        height: filterColumn.implicitHeight + 16
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.94)
        Column {
            id: filterColumn
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
            spacing: 8
            Flickable {
                width: parent.width
                height: 32
                contentWidth: regionRow.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Row {
                    id: regionRow
                    spacing: 6
                    Repeater {
                        model: vm.regionChips
                        Rectangle {
                            id: regionChip
                            required property string modelData
                            readonly property bool selected: vm.regionChip === modelData
                            height: 30
                            width: chipLabel.implicitWidth + 20
                            radius: 15
                            color: selected ? "#3300E0FF" : "#14FFFFFF"
                            border.color: activeFocus ? Theme.text : (selected ? Theme.accent : Theme.fieldBorder)
                            border.width: 1
                            activeFocusOnTab: true
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData
                            Accessible.checkable: true
                            Accessible.checked: selected
                            Accessible.onPressAction: vm.selectRegion(modelData)
                            Keys.onReturnPressed: vm.selectRegion(modelData)
                            Keys.onEnterPressed: vm.selectRegion(modelData)
                            Keys.onSpacePressed: vm.selectRegion(modelData)
                            Text {
                                id: chipLabel
                                anchors.centerIn: parent
                                text: regionChip.modelData
                                color: regionChip.selected ? Theme.accent : Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(12)
                            }
                            MouseArea { anchors.fill: parent; onClicked: vm.selectRegion(regionChip.modelData) }
                        }
                    }
                }
            }
            // The quality and congestion menus: each choice is a radio button of its own.
            Repeater {
                model: [
                    { menu: "质量", choices: vm.gradeChoices, current: vm.gradeChoice, grade: true },
                    { menu: "拥挤", choices: vm.congestionChoices, current: vm.congestionChoice, grade: false }
                ]
                Flickable {
                    id: menuRow
                    required property var modelData
                    width: filterColumn.width
                    height: 28
                    contentWidth: menuContent.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Row {
                        id: menuContent
                        spacing: 6
                        Text {
                            text: menuRow.modelData.menu
                            color: Theme.textDim
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(12)
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Repeater {
                            model: menuRow.modelData.choices
                            Rectangle {
                                id: choice
                                required property string modelData
                                readonly property bool selected: menuRow.modelData.current === modelData
                                function pick() {
                                    if (menuRow.modelData.grade) vm.selectGrade(modelData)
                                    else vm.selectCongestion(modelData)
                                }
                                height: 26
                                width: choiceLabel.implicitWidth + 16
                                radius: 13
                                color: selected ? "#3300E0FF" : "transparent"
                                border.color: activeFocus ? Theme.text : (selected ? Theme.accent : Theme.fieldBorder)
                                border.width: 1
                                activeFocusOnTab: true
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData
                                Accessible.checkable: true
                                Accessible.checked: selected
                                Accessible.onPressAction: pick()
                                Keys.onReturnPressed: pick()
                                Keys.onEnterPressed: pick()
                                Keys.onSpacePressed: pick()
                                Text {
                                    id: choiceLabel
                                    anchors.centerIn: parent
                                    text: choice.modelData
                                    color: choice.selected ? Theme.accent : Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(12)
                                }
                                MouseArea { anchors.fill: parent; onClicked: choice.pick() }
                            }
                        }
                    }
                }
            }
        }
    }

    // The list area's message when no card passes the filters.
    Text {
        objectName: "listMessage"
        visible: vm.view === "page" && vm.listMessage !== ""
        x: page.side
        y: filterBar.y + filterBar.height + 24
        width: page.width - 2 * page.side
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: vm.listMessage
        color: Theme.textDim
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(14)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
