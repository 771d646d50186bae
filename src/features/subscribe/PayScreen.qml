import QtQuick
import Corvane.Widgets
import Corvane.Features.Subscribe
import "PayIcons.js" as PayIcons
import "Scrolling.js" as Scrolling

// The pay screen of one order: amount, payment page, QR code or USDT address, steps and the
// "我已完成支付" check. Everything shown comes from the view model; taps go back to it.
Item {
    id: page
    objectName: "payScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)

    PayViewModel {
        id: vm
        objectName: "payViewModel"
        arguments: page.routeArguments
    }

    TechGridBackground { anchors.fill: parent }

    // The focused control scrolls into view.
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            Scrolling.ensureVisible(flick, column, page.Window.window.activeFocusItem)
        }
    }

    ScreenHeader {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.topMargin: Theme.pageTopMargin(page.width)
        sideMargin: page.side
        title: "支付详情"
        onBack: function() { vm.back() }
    }

    component Label: Text {
        color: Theme.text
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(14)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // Selectable text (an address, a session number), read as a label.
    component Selectable: TextEdit {
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: Theme.text
        selectionColor: "#6600E0FF"
        font.family: "monospace"
        font.pixelSize: Theme.fontSize(13)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Flickable {
        id: flick
        objectName: "payFlick"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        anchors.topMargin: 8
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: page.side
            width: flick.width - 2 * page.side
            spacing: page.compact ? 12 : 16

            // Summary.
            GlassPanel {
                objectName: "summaryPanel"
                width: parent.width
                height: summary.implicitHeight + 32
                Column {
                    id: summary
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 6
                    Label {
                        objectName: "planName"
                        width: parent.width
                        text: vm.planName
                        font.pixelSize: Theme.fontSize(17)
                        font.weight: Font.DemiBold
                    }
                    Row {
                        spacing: 10
                        Label {
                            anchors.baseline: amount.baseline
                            text: "应付金额"
                            color: Theme.textDim
                        }
                        Label {
                            id: amount
                            objectName: "amountText"
                            text: vm.amountText
                            color: Theme.accent
                            font.pixelSize: Theme.fontSize(26)
                            font.weight: Font.Bold
                        }
                    }
                }
            }

            // The payment page in the browser.
            NeonButton {
                objectName: "openPayPageButton"
                visible: !vm.usdt && vm.hasPayLink
                width: parent.width
                text: "打开支付页面"
                action: function() { vm.openPayPage() }
            }

            // QR code or the notice that there is none.
            GlassPanel {
                id: qrPanel
                objectName: "qrPanel"
                width: parent.width
                height: qrColumn.implicitHeight + 32
                Column {
                    id: qrColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 10
                    Rectangle {
                        visible: vm.qrPayload !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        readonly property real side: Math.max(120, Math.min(160, qrPanel.width - 48))
                        width: side + 16
                        height: side + 16
                        radius: 10
                        color: "white"
                        QrCode {
                            id: qr
                            objectName: "qrCode"
                            anchors.centerIn: parent
                            width: parent.side
                            height: parent.side
                            text: vm.qrPayload
                            Accessible.role: Accessible.Graphic
                            Accessible.name: vm.qrAccessibleName
                        }
                    }
                    Text {
                        objectName: "qrMissing"
                        visible: vm.qrMissingText !== ""
                        width: parent.width
                        text: vm.qrMissingText
                        color: "#FF6B6B"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(14)
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    Label {
                        objectName: "qrCaption"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: vm.qrCaption
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSize(13)
                    }
                }
            }

            // Payment information with copy.
            GlassPanel {
                objectName: "infoPanel"
                width: parent.width
                height: info.implicitHeight + 32
                Column {
                    id: info
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 8
                    Item {
                        width: parent.width
                        height: Math.max(infoHeading.implicitHeight, copyButton.height)
                        Text {
                            id: infoHeading
                            anchors { left: parent.left; right: copyButton.left; rightMargin: 8
                                      verticalCenter: parent.verticalCenter }
                            text: vm.infoHeading
                            color: Theme.text
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(15)
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Rectangle {
                            id: copyButton
                            objectName: "copyButton"
                            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                            width: copyRow.implicitWidth + 20
                            height: 30
                            radius: 15
                            enabled: vm.copyEnabled
                            opacity: enabled ? 1 : 0.4
                            color: copyMouse.pressed ? "#3300E0FF" : "#1A00E0FF"
                            border.color: Theme.accent
                            border.width: 1
                            activeFocusOnTab: enabled
                            Accessible.role: Accessible.Button
                            Accessible.name: vm.usdt ? "复制地址" : "复制支付信息"
                            Accessible.onPressAction: if (enabled) vm.copyInfo()
                            Keys.onReturnPressed: vm.copyInfo()
                            Keys.onSpacePressed: vm.copyInfo()
                            Row {
                                id: copyRow
                                anchors.centerIn: parent
                                spacing: 4
                                Icon { path: PayIcons.copy; color: Theme.accent; size: 16
                                       anchors.verticalCenter: parent.verticalCenter }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "复制"
                                    color: Theme.accent
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(13)
                                }
                            }
                            MouseArea { id: copyMouse; anchors.fill: parent; enabled: parent.enabled
                                        cursorShape: Qt.PointingHandCursor; onClicked: vm.copyInfo() }
                            FocusRing { anchors.fill: parent; anchors.margins: -3; radius: height / 2
                                        shown: copyButton.activeFocus }
                        }
                    }
                    Selectable {
                        objectName: "address"
                        visible: vm.usdt && vm.address !== ""
                        width: parent.width
                        text: vm.address
                    }
                    Label {
                        visible: !vm.usdt
                        text: "会话号"
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSize(12)
                    }
                    Selectable {
                        objectName: "sessionId"
                        visible: !vm.usdt
                        width: parent.width
                        text: vm.sessionId
                    }
                    Label {
                        visible: !vm.usdt && vm.providerTradeNo !== ""
                        text: "渠道单号"
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSize(12)
                    }
                    Selectable {
                        objectName: "providerTradeNo"
                        visible: !vm.usdt && vm.providerTradeNo !== ""
                        width: parent.width
                        text: vm.providerTradeNo
                    }
                }
            }

            // Warning.
            Rectangle {
                objectName: "warningBox"
                width: parent.width
                height: warning.implicitHeight + 24
                radius: 12
                color: "#26FF9F43"
                border.color: "#80FF9F43"
                border.width: 1
                Icon { id: warningIcon; path: PayIcons.warning; color: "#FF9F43"; size: 20
                       anchors { left: parent.left; leftMargin: 12; top: parent.top; topMargin: 12 } }
                Label {
                    id: warning
                    anchors { left: warningIcon.right; leftMargin: 8; right: parent.right; rightMargin: 12
                              top: parent.top; topMargin: 12 }
                    text: vm.warningText
                    color: "#FFD2A1"
                    font.pixelSize: Theme.fontSize(13)
                }
            }

            // Steps.
            Column {
                objectName: "steps"
                width: parent.width
                spacing: 8
                Text {
                    text: "支付步骤"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(15)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: vm.steps
                    delegate: Item {
                        id: step
                        required property int index
                        required property string modelData
                        width: parent.width
                        height: Math.max(stepText.implicitHeight, 24)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: (index + 1) + ". " + modelData
                        Rectangle {
                            id: stepNumber
                            width: 24; height: 24; radius: 12
                            color: "#2600E0FF"
                            border.color: Theme.accent
                            border.width: 1
                            Text {
                                anchors.centerIn: parent
                                text: step.index + 1
                                color: Theme.accent
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(12)
                                font.weight: Font.DemiBold
                            }
                        }
                        Text {
                            id: stepText
                            anchors { left: stepNumber.right; leftMargin: 10; right: parent.right
                                      verticalCenter: stepNumber.verticalCenter }
                            text: step.modelData
                            color: Theme.text
                            wrapMode: Text.Wrap
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(13)
                        }
                    }
                }
            }

            NeonButton {
                objectName: "completedButton"
                width: parent.width
                text: "我已完成支付"
                loading: vm.busy
                action: function() { vm.completePay() }
            }

            Item {
                width: parent.width
                height: 40
                Text {
                    id: homeButton
                    objectName: "homeButton"
                    anchors.centerIn: parent
                    text: "回到首页"
                    color: vm.busy ? Theme.textDim : Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                    font.underline: homeMouse.containsMouse
                    activeFocusOnTab: !vm.busy
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: if (!vm.busy) vm.goHome()
                    Keys.onReturnPressed: if (!vm.busy) vm.goHome()
                    Keys.onSpacePressed: if (!vm.busy) vm.goHome()
                    MouseArea { id: homeMouse; anchors.fill: parent; anchors.margins: -8; hoverEnabled: true
                                enabled: !vm.busy; cursorShape: Qt.PointingHandCursor; onClicked: vm.goHome() }
                    FocusRing { anchors.fill: parent; anchors.margins: -6; shown: homeButton.activeFocus }
                }
            }

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: vm.footnote
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(12)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
