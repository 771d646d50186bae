import QtQuick
import Corvane.Widgets

// A filled text field with a hint, one line or several.
Rectangle {
    id: box
    property alias text: edit.text
    property string hint
    property string name: hint
    property bool multiLine: false
    property int lines: 4
    property int maximumLength: 32767
    readonly property alias input: edit
    signal edited(string text)
    signal accepted()

    implicitHeight: multiLine ? lines * Theme.fontSize(14) * 1.45 + 20 : 44
    height: implicitHeight
    radius: 12
    color: Theme.fieldFill
    border.color: edit.activeFocus ? Theme.accent : Theme.fieldBorder
    border.width: edit.activeFocus ? Theme.fieldFocusBorderWidth : 1
    clip: true

    // Long texts scroll inside the field, following the cursor.
    Flickable {
        id: scroller
        anchors { fill: parent; leftMargin: 12; rightMargin: 12
                  topMargin: box.multiLine ? 10 : 0; bottomMargin: box.multiLine ? 10 : 0 }
        contentWidth: width
        contentHeight: edit.height
        clip: true
        interactive: box.multiLine
        boundsBehavior: Flickable.StopAtBounds
        function follow(r) {
            if (r.y < contentY) contentY = r.y
            else if (r.y + r.height > contentY + height) contentY = r.y + r.height - height
        }
        TextEdit {
            id: edit
            width: scroller.width
            height: box.multiLine ? Math.max(implicitHeight, scroller.height) : scroller.height
            onCursorRectangleChanged: scroller.follow(cursorRectangle)
            verticalAlignment: box.multiLine ? TextEdit.AlignTop : TextEdit.AlignVCenter
            wrapMode: box.multiLine ? TextEdit.WrapAnywhere : TextEdit.NoWrap
            color: Theme.text
            selectionColor: "#6600E0FF"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(14)
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.name: box.name
            onTextChanged: {
                if (text.length > box.maximumLength) { text = text.substring(0, box.maximumLength); return }
                box.edited(text)
            }
            Keys.onReturnPressed: (event) => {
                if (box.multiLine && (event.modifiers & Qt.ShiftModifier)) { event.accepted = false; return }
                box.accepted()
            }
            Keys.onEnterPressed: box.accepted()
            // Tab and Shift+Tab move between controls; they never go into the text.
            Keys.onTabPressed: (event) => {
                edit.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                event.accepted = true
            }
            Keys.onBacktabPressed: (event) => {
                edit.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                event.accepted = true
            }
        }
    }
    Text {
        anchors { fill: scroller }
        visible: edit.text.length === 0
        text: box.hint
        color: "#66FFFFFF"
        verticalAlignment: box.multiLine ? Text.AlignTop : Text.AlignVCenter
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        font: edit.font
    }
}
