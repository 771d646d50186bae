import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth

// A modal question with two answers. Esc and the cancel button answer false.
FocusScope {
    id: dialog
    property bool open: false
    property string title
    property string text
    property string cancelText: "取消"
    property string confirmText: "确定"
    property bool destructive: false
    signal answered(bool confirmed)

    anchors.fill: parent
    visible: open
    z: 50
    onOpenChanged: if (open) confirmButton.forceActiveFocus()
    Keys.onEscapePressed: dialog.answered(false)

    Rectangle {
        anchors.fill: parent
        color: "#99000000"
        MouseArea { anchors.fill: parent; hoverEnabled: true; onClicked: dialog.answered(false) }
    }
    GlassPanel {
        anchors.centerIn: parent
        width: Math.max(220, Math.min(380, dialog.width * 0.88))
        height: body.implicitHeight + 40
        color: "#F20E121B"
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        MouseArea { anchors.fill: parent }
        Column {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 14
            Text {
                width: parent.width
                text: dialog.title
                color: Theme.text
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                text: dialog.text
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                DialogButton {
                    objectName: "dialogCancel"
                    text: dialog.cancelText
                    onClicked: dialog.answered(false)
                }
                DialogButton {
                    id: confirmButton
                    objectName: "dialogConfirm"
                    text: dialog.confirmText
                    primary: true
                    onClicked: dialog.answered(true)
                }
            }
        }
    }
}
