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
    // Drawn as an image rather than a shape: the software renderer does not clip shapes to a
    // scrolled list, and these rows scroll.
    Image {
        anchors.centerIn: parent
        width: 18
        height: 18
        sourceSize: Qt.size(36, 36)
        source: "data:image/svg+xml;utf8," + encodeURIComponent(
                    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='"
                    + action.shapes[action.icon] + "' fill='none' stroke='"
                    + (mouse.containsMouse ? Theme.text : action.tint)
                    + "' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'/></svg>")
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
