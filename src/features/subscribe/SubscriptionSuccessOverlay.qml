import QtQuick
import Corvane.Widgets
import Corvane.Features.Subscribe
import "PayIcons.js" as PayIcons

// The membership success card over the whole window: shown for each new success event, gone
// with "立即体验" or a tap on the veil.
Item {
    id: overlay
    objectName: "subscriptionSuccessOverlay"
    visible: successModel.shown

    SubscriptionSuccessOverlayModel {
        id: successModel
        objectName: "successOverlayModel"
    }

    // Keyboard: the card takes the focus while shown, Esc dismisses.
    onVisibleChanged: if (visible) card.forceActiveFocus()

    Rectangle {
        objectName: "successVeil"
        anchors.fill: parent
        color: "black"
        opacity: 0.6
        MouseArea { anchors.fill: parent; onClicked: successModel.dismiss() }
    }

    GlassPanel {
        id: card
        objectName: "successCard"
        anchors.centerIn: parent
        width: Math.max(200, Math.min(320, overlay.width * 0.9))
        height: content.implicitHeight + 48
        color: "#F20E121B"
        border.color: Theme.accent
        Accessible.role: Accessible.Dialog
        Accessible.name: "开通成功!"
        focus: true
        Keys.onEscapePressed: successModel.dismiss()
        // Taps on the card itself do nothing.
        MouseArea { anchors.fill: parent }

        Column {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 12
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64; height: 64; radius: 32
                color: "#2600E0FF"
                border.color: Theme.accent
                border.width: 1
                Icon { anchors.centerIn: parent; path: PayIcons.rocket; color: Theme.accent; size: 36 }
            }
            Text {
                objectName: "successTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "开通成功!"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(22)
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "您已成功解锁 VIP 尊享特权"
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                width: parent.width
                height: rows.implicitHeight + 24
                radius: 12
                color: "#14FFFFFF"
                Column {
                    id: rows
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                    spacing: 8
                    Repeater {
                        model: [overlay.planRow, "已开启极速专线", "已激活全平台支持"]
                        delegate: Row {
                            required property string modelData
                            spacing: 8
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData
                            Icon { name: "check_circle"; color: Theme.accent; size: 18
                                   anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: rows.width - 26
                                text: parent.modelData
                                color: Theme.text
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(14)
                            }
                        }
                    }
                }
            }
            NeonButton {
                objectName: "successButton"
                width: parent.width
                text: "立即体验"
                action: function() { successModel.dismiss() }
            }
        }
    }

    readonly property string planRow: successModel.planText
}
