import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth

// A filled text field with an optional label above it. `value` is what the field shows; user
// edits come out through `edited` (password fields pass the password filter first).
FocusScope {
    id: field
    property string value
    property string label
    property string hint
    property bool password: false
    property bool hidden: true
    // Apply the password input filter to every edit.
    property bool filtered: password
    property alias inputMethodHints: input.inputMethodHints
    property alias validator: input.validator
    property alias maximumLength: input.maximumLength
    property alias input: input
    // Buttons at the end of the field.
    default property alias trailing: trailingRow.data
    signal edited(string text)
    signal accepted()
    // The show/hide button: the owner flips `hidden`.
    signal hiddenToggled()

    implicitHeight: column.implicitHeight
    activeFocusOnTab: false

    onValueChanged: {
        if (input.text !== value) {
            input.text = value
            input.cursorPosition = input.text.length
        }
    }
    Component.onCompleted: input.text = value

    Column {
        id: column
        width: parent.width
        spacing: 6
        Text {
            visible: field.label !== ""
            text: field.label
            color: Theme.textDim
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(13)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: box
            width: parent.width
            height: 48
            radius: 12
            color: Theme.fieldFill
            border.color: input.activeFocus ? Theme.accent : Theme.fieldBorder
            border.width: input.activeFocus ? Theme.fieldFocusBorderWidth : 1

            TextInput {
                id: input
                objectName: "input"
                anchors { left: parent.left; right: trailingRow.left; verticalCenter: parent.verticalCenter
                          leftMargin: 14; rightMargin: 6 }
                focus: true
                activeFocusOnTab: true
                clip: true
                color: Theme.text
                selectionColor: "#6600E0FF"
                selectByMouse: true
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(15)
                echoMode: field.password && field.hidden ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                Accessible.role: Accessible.EditableText
                Accessible.name: field.label !== "" ? field.label : field.hint
                // Not marked as a password edit: AT-SPI then drops the field's name. What it reads
                // of the text is the masked display text all the same.
                Accessible.passwordEdit: false
                onTextEdited: {
                    if (field.filtered) {
                        const r = PasswordInputFormatter.apply(text, cursorPosition,
                                                               inputMethodComposing)
                        if (r.text !== text) {
                            text = r.text
                            cursorPosition = r.caret
                        }
                    }
                    field.edited(text)
                }
                Keys.onReturnPressed: field.accepted()
                Keys.onEnterPressed: field.accepted()
            }
            Text {
                anchors.fill: input
                verticalAlignment: Text.AlignVCenter
                visible: input.text === "" && !input.inputMethodComposing
                text: field.hint
                color: "#66FFFFFF"
                elide: Text.ElideRight
                font: input.font
            }
            Row {
                id: trailingRow
                anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                spacing: 0
                IconButton {
                    visible: field.password
                    icon: field.hidden ? "eye" : "eye_off"
                    name: field.hidden ? "显示密码" : "隐藏密码"
                    onClicked: field.hiddenToggled()
                }
            }
        }
    }
}
