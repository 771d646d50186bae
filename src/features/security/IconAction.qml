import QtQuick
import Corvane.Widgets

// A small icon button in a list row ("重命名", "编辑", "删除"); its name says what it acts on.
Item {
    id: action
    property string icon: "edit"
    property string name
    property color tint: Theme.textDim
    signal clicked()
    width: 34
    height: 34
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: action.clicked()
    Keys.onReturnPressed: action.clicked()
    Keys.onEnterPressed: action.clicked()
    Keys.onSpacePressed: action.clicked()

    readonly property var shapes: ({
        "edit": "M4 20 H8 L19 9 L15 5 L4 16 Z M13.5 6.5 L17.5 10.5",
        "delete": "M4 7 H20 M9 7 V4 H15 V7 M6.5 7 L7.5 20 H16.5 L17.5 7 M10 11 V16 M14 11 V16"
    })
    Icon {
        anchors.centerIn: parent
        size: 18
        color: mouse.containsMouse ? Theme.text : action.tint
        path: action.shapes[action.icon]
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
    }
    FocusRing { anchors.fill: parent; shown: action.activeFocus }
}
