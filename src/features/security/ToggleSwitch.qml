import QtQuick
import Corvane.Widgets

// An on/off switch; `toggled` asks for the other value, the owner decides and sets `checked`.
Rectangle {
    id: toggle
    property bool checked: false
    property string name
    signal toggled(bool on)

    implicitWidth: 50
    implicitHeight: 28
    radius: height / 2
    color: checked ? "#6600E0FF" : "#24FFFFFF"
    border.color: activeFocus ? Theme.text : (checked ? Theme.accent : Theme.fieldBorder)
    border.width: activeFocus ? 2 : 1
    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: toggle.toggled(!toggle.checked)
    Accessible.onToggleAction: toggle.toggled(!toggle.checked)
    Keys.onSpacePressed: toggle.toggled(!toggle.checked)
    Keys.onReturnPressed: toggle.toggled(!toggle.checked)
    Keys.onEnterPressed: toggle.toggled(!toggle.checked)

    Rectangle {
        width: parent.height - 6
        height: width
        radius: width / 2
        y: 3
        x: toggle.checked ? toggle.width - width - 3 : 3
        color: toggle.checked ? Theme.accent : Theme.textDim
        Behavior on x { NumberAnimation { duration: 120 } }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled(!toggle.checked)
    }
}
