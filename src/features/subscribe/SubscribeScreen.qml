import QtQuick
import Corvane.Widgets
import Corvane.Features.Subscribe
import "PayIcons.js" as PayIcons
import "Scrolling.js" as Scrolling

// The subscribe screen: banners, device counts, payment methods, plans and the pay button.
// Everything shown comes from the view model; taps go back to it.
Item {
    id: page
    objectName: "subscribeScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)

    SubscribeViewModel {
        id: vm
        objectName: "subscribeViewModel"
        requestedScene: page.routeArguments && page.routeArguments.scene ? page.routeArguments.scene : ""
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
        title: vm.title
        onBack: function() { vm.back() }
    }

    component Heading: Text {
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(16)
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component Caption: Text {
        color: Theme.textDim
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(12)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // A small outlined button with a text.
    component SmallButton: Rectangle {
        id: small
        property string text
        signal activated()
        implicitWidth: smallLabel.implicitWidth + 24
        implicitHeight: 32
        radius: 16
        color: smallMouse.pressed ? "#3300E0FF" : "#1A00E0FF"
        border.color: Theme.accent
        border.width: 1
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: small.activated()
        Keys.onReturnPressed: small.activated()
        Keys.onEnterPressed: small.activated()
        Keys.onSpacePressed: small.activated()
        Text {
            id: smallLabel
            anchors.centerIn: parent
            text: small.text
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(13)
            font.weight: Font.DemiBold
        }
        MouseArea { id: smallMouse; anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                    onClicked: small.activated() }
        FocusRing { anchors.fill: parent; anchors.margins: -3; radius: height / 2; shown: small.activeFocus }
    }

    Flickable {
        id: flick
        objectName: "subscribeFlick"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        anchors.topMargin: 8
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        // Pulling the page down reloads with the account checked again.
        onDragEnded: if (contentY < -60 && !vm.busy) vm.refresh()

        Column {
            id: column
            x: page.side
            width: flick.width - 2 * page.side
            spacing: page.compact ? 14 : 18

            // Support banner.
            GlassPanel {
                objectName: "supportBanner"
                width: parent.width
                height: Math.max(supportText.implicitHeight, 32) + 24
                cornerRadius: 14
                Icon { id: megaphone; path: PayIcons.megaphone; color: "#FFC857"; size: 22
                       anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter } }
                Text {
                    id: supportText
                    anchors { left: megaphone.right; leftMargin: 10; right: contactButton.left; rightMargin: 10
                              verticalCenter: parent.verticalCenter }
                    text: "定制专线服务和多设备服务请联系客服！！"
                    color: Theme.text
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                SmallButton {
                    id: contactButton
                    objectName: "contactButton"
                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    text: "联系客服"
                    onActivated: vm.openContact()
                }
            }

            // Promotion banner from the brand configuration.
            Rectangle {
                objectName: "promotionBanner"
                visible: vm.bannerText !== ""
                width: parent.width
                height: Math.max(promoText.implicitHeight, 32) + 24
                radius: 14
                color: "#26FFC857"
                border.color: "#80FFC857"
                border.width: 1
                Text {
                    id: promoText
                    anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter
                              right: promoButton.visible ? promoButton.left : parent.right; rightMargin: 12 }
                    text: vm.bannerText
                    color: "#FFE3A3"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                SmallButton {
                    id: promoButton
                    objectName: "promotionButton"
                    visible: vm.bannerButtonLabel !== ""
                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    text: vm.bannerButtonLabel
                    onActivated: vm.openBanner()
                }
            }

            // Benefits.
            Row {
                id: benefits
                width: parent.width
                spacing: 10
                readonly property real tileWidth: (width - 2 * spacing) / 3
                Repeater {
                    model: [
                        { "label": "极速节点", "icon": PayIcons.bolt },
                        { "label": "无限流量", "icon": PayIcons.infinity },
                        { "label": "4K 视频", "icon": PayIcons.video }
                    ]
                    delegate: GlassPanel {
                        required property var modelData
                        width: benefits.tileWidth
                        height: 76
                        cornerRadius: 14
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.label
                        Column {
                            anchors.centerIn: parent
                            spacing: 6
                            Icon { anchors.horizontalCenter: parent.horizontalCenter
                                   path: modelData.icon; color: Theme.accent; size: 24 }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: modelData.label
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(13)
                            }
                        }
                    }
                }
            }

            // Device counts (only with two or more).
            Column {
                objectName: "deviceChips"
                visible: vm.deviceChips.length >= 2
                width: parent.width
                spacing: 10
                Heading { text: "选择设备数" }
                Flow {
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: vm.deviceChips
                        delegate: Rectangle {
                            id: chip
                            required property var modelData
                            objectName: "deviceChip"
                            width: chipText.implicitWidth + 28
                            height: 34
                            radius: 17
                            color: modelData.selected ? "#33FFC857" : Theme.fieldFill
                            border.color: modelData.selected ? "#FFC857" : Theme.fieldBorder
                            border.width: modelData.selected ? 2 : 1
                            activeFocusOnTab: true
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.label
                            Accessible.checkable: true
                            Accessible.checked: modelData.selected
                            Accessible.onPressAction: vm.selectDeviceCount(modelData.count)
                            Keys.onReturnPressed: vm.selectDeviceCount(modelData.count)
                            Keys.onSpacePressed: vm.selectDeviceCount(modelData.count)
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: chip.modelData.label
                                color: chip.modelData.selected ? "#FFC857" : Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(13)
                                font.weight: chip.modelData.selected ? Font.DemiBold : Font.Normal
                            }
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                                        onClicked: vm.selectDeviceCount(chip.modelData.count) }
                            FocusRing { anchors.fill: parent; anchors.margins: -3; radius: height / 2
                                        shown: chip.activeFocus }
                        }
                    }
                }
            }

            // Payment methods of the selected plan.
            Column {
                objectName: "paymentMethods"
                width: parent.width
                spacing: 10
                Heading { text: "支付方式" }
                Repeater {
                    model: vm.methods
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        objectName: "methodCard:" + modelData.method
                        width: parent.width
                        height: 62
                        radius: 14
                        color: modelData.current ? Qt.rgba(0, 0, 0, 0.35) : "#B30E121B"
                        border.color: modelData.current ? modelData.accent : Theme.panelBorder
                        border.width: modelData.current ? 2 : 1
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData.title
                        Accessible.description: modelData.line
                        Accessible.checkable: true
                        Accessible.checked: modelData.current
                        Accessible.onPressAction: vm.selectMethod(modelData.method)
                        Keys.onReturnPressed: vm.selectMethod(modelData.method)
                        Keys.onSpacePressed: vm.selectMethod(modelData.method)
                        Rectangle {
                            id: methodBadge
                            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                            width: 38; height: 38; radius: 10
                            color: Qt.rgba(0, 0, 0, 0)
                            border.color: card.modelData.accent
                            border.width: 1
                            Rectangle { anchors.fill: parent; radius: parent.radius; color: card.modelData.accent
                                        opacity: 0.18 }
                            Icon { anchors.centerIn: parent; path: PayIcons.method(card.modelData.icon)
                                   color: card.modelData.accent; size: 22 }
                        }
                        Column {
                            anchors { left: methodBadge.right; leftMargin: 12; right: radio.left; rightMargin: 8
                                      verticalCenter: parent.verticalCenter }
                            spacing: 2
                            Text {
                                width: parent.width
                                text: card.modelData.title
                                color: Theme.text
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(15)
                                font.weight: Font.DemiBold
                            }
                            Text {
                                width: parent.width
                                text: card.modelData.line
                                color: Theme.textDim
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(12)
                            }
                        }
                        Icon {
                            id: radio
                            anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                            path: card.modelData.current ? PayIcons.radioOn : PayIcons.radioOff
                            color: card.modelData.current ? card.modelData.accent : Theme.textDim
                            size: 22
                        }
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                                    onClicked: vm.selectMethod(card.modelData.method) }
                        FocusRing { anchors.fill: parent; anchors.margins: -3; radius: 16; shown: card.activeFocus }
                    }
                }
                Caption {
                    objectName: "methodNote"
                    width: parent.width
                    text: vm.methodNote
                }
            }

            // Plans.
            Column {
                objectName: "plans"
                width: parent.width
                spacing: 10
                Heading { text: "选择套餐" }
                Repeater {
                    model: vm.plansState === "skeleton" ? 3 : 0
                    delegate: PlanCardSkeleton { width: parent.width }
                }
                Column {
                    visible: vm.plansState === "error"
                    width: parent.width
                    spacing: 10
                    Text {
                        objectName: "plansError"
                        width: parent.width
                        text: vm.error
                        color: "#FF8A8A"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(14)
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    SmallButton {
                        objectName: "retryButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "重试"
                        onActivated: vm.retry()
                    }
                }
                Text {
                    visible: vm.plansState === "empty"
                    width: parent.width
                    text: "暂无套餐"
                    color: Theme.textDim
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    model: vm.plansState === "list" ? vm.plans : []
                    delegate: Rectangle {
                        id: planCard
                        required property var modelData
                        objectName: "planCard:" + modelData.id
                        width: parent.width
                        height: planColumn.implicitHeight + 28
                        radius: 16
                        color: modelData.selected ? "#1F00E0FF" : "#B30E121B"
                        border.color: modelData.selected ? Theme.accent : Theme.panelBorder
                        border.width: modelData.selected ? 2 : 1
                        opacity: modelData.selectable ? 1 : 0.6
                        activeFocusOnTab: modelData.selectable
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData.title + "，" + modelData.line + "，" + modelData.price
                                         + (modelData.recommended ? "，最受欢迎" : "")
                                         + (modelData.disabledReason !== "" ? "，" + modelData.disabledReason : "")
                        Accessible.checkable: true
                        Accessible.checked: modelData.selected
                        Accessible.onPressAction: vm.selectPlan(modelData.id)
                        Keys.onReturnPressed: vm.selectPlan(modelData.id)
                        Keys.onSpacePressed: vm.selectPlan(modelData.id)
                        Column {
                            id: planColumn
                            anchors { left: parent.left; leftMargin: 16; right: priceColumn.left; rightMargin: 10
                                      verticalCenter: parent.verticalCenter }
                            spacing: 4
                            Row {
                                spacing: 8
                                Text {
                                    text: planCard.modelData.title
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(18)
                                    font.weight: Font.DemiBold
                                }
                                Rectangle {
                                    visible: planCard.modelData.recommended
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: badgeText.implicitWidth + 14
                                    height: 20
                                    radius: 10
                                    color: "#FFC857"
                                    Text {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        text: "最受欢迎"
                                        color: "#1A1200"
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.fontSize(11)
                                        font.weight: Font.DemiBold
                                    }
                                }
                            }
                            Text {
                                width: parent.width
                                text: planCard.modelData.line
                                color: Theme.textDim
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(13)
                            }
                            Text {
                                visible: planCard.modelData.disabledReason !== ""
                                width: parent.width
                                text: planCard.modelData.disabledReason
                                color: "#FF9F43"
                                wrapMode: Text.Wrap
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(12)
                            }
                        }
                        Column {
                            id: priceColumn
                            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                            spacing: 2
                            Text {
                                anchors.right: parent.right
                                visible: planCard.modelData.strikePrice !== ""
                                text: planCard.modelData.strikePrice
                                color: Theme.textDim
                                font.strikeout: true
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(12)
                            }
                            Text {
                                anchors.right: parent.right
                                text: planCard.modelData.price
                                color: planCard.modelData.selected ? Theme.accent : Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(20)
                                font.weight: Font.Bold
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: planCard.modelData.selectable
                            cursorShape: Qt.PointingHandCursor
                            onClicked: vm.selectPlan(planCard.modelData.id)
                        }
                        FocusRing { anchors.fill: parent; anchors.margins: -3; radius: 18; shown: planCard.activeFocus }
                    }
                }
            }

            NeonButton {
                objectName: "payButton"
                width: parent.width
                text: vm.payButtonText
                loading: vm.busy
                action: vm.payEnabled ? function() { vm.pay() } : null
            }

            Caption {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "支付即视为同意《会员服务协议》"
            }
        }
    }
}
