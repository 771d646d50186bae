import QtQuick
import Corvane.Widgets

// "确认身份": the password once more before a device is unbound. Modal; Esc is "取消".
FocusScope {
    id: dialog
    objectName: "confirmPasswordDialog"
    property bool open: false
    signal answered(bool confirmed, string password)
    visible: open
    onOpenChanged: {
        if (open) {
            field.value = ""
            field.input.text = ""
            field.input.forceActiveFocus()
        }
    }
    Keys.onEscapePressed: dialog.answered(false, "")

    Rectangle {
        anchors.fill: parent
        color: "#99000000"
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }
    GlassPanel {
        anchors.centerIn: parent
        width: Math.max(200, Math.min(360, dialog.width * 0.9))
        height: body.implicitHeight + 40
        color: "#F20E121B"
        Accessible.role: Accessible.Dialog
        Accessible.name: "确认身份"
        Column {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 14
            Text {
                text: "确认身份"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                width: parent.width
                text: "请再次输入密码以确认身份"
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            AuthField {
                id: field
                objectName: "confirmPasswordField"
                width: parent.width
                hint: "密码"
                password: true
                filtered: false
                onEdited: (text) => field.value = text
                onHiddenToggled: field.hidden = !field.hidden
                onAccepted: dialog.answered(true, field.input.text)
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                DialogButton {
                    objectName: "confirmPasswordCancel"
                    text: "取消"
                    onClicked: dialog.answered(false, "")
                }
                DialogButton {
                    objectName: "confirmPasswordConfirm"
                    text: "确认"
                    primary: true
                    onClicked: dialog.answered(true, field.input.text)
                }
            }
        }
    }
}
