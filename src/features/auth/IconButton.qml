import QtQuick
import Corvane.Widgets
import "AuthIcons.js" as AuthIcons

// A small round icon button. `name` says what it does (the accessible name).
Item {
    id: button
    property string icon
    property string name
    property color color: Theme.textDim
    property real iconSize: 20
    signal clicked()

    implicitWidth: 36
    implicitHeight: 36
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: if (enabled) button.clicked()
    Keys.onReturnPressed: if (enabled) button.clicked()
    Keys.onEnterPressed: if (enabled) button.clicked()
    Keys.onSpacePressed: if (enabled) button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: mouse.containsMouse ? "#14FFFFFF" : "transparent"
        border.color: Theme.accent
        border.width: button.activeFocus ? 1 : 0
    }
    Icon {
        anchors.centerIn: parent
        path: AuthIcons.paths[button.icon] || ""
        size: button.iconSize
        color: button.color
        opacity: button.enabled ? 1 : 0.4
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
