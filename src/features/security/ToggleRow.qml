import QtQuick
import Corvane.Widgets

// A labelled switch row ("断网保护", "减弱动画").
Item {
    id: row
    property string label
    property bool checked: false
    property alias switchName: toggle.objectName
    signal toggled(bool on)
    width: parent ? parent.width : 200
    height: 40
    Text {
        anchors { left: parent.left; right: toggle.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        text: row.label
        color: Theme.text
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(15)
    }
    ToggleSwitch {
        id: toggle
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        name: row.label
        checked: row.checked
        onToggled: (on) => row.toggled(on)
    }
}
