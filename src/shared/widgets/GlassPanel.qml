import QtQuick

// A translucent rounded panel. The blur behind it needs shaders: with the software renderer
// (and everywhere in this build) it is a plain translucent fill with a faint edge.
Rectangle {
    id: panel
    property real cornerRadius: 18
    radius: cornerRadius
    color: "#B30E121B"
    border.color: Theme.panelBorder
    border.width: 1
    // A light top sheen, as glass catches light.
    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
        height: Math.min(parent.height / 2, 40)
        radius: panel.radius
        gradient: Gradient {
            GradientStop { position: 0; color: "#14FFFFFF" }
            GradientStop { position: 1; color: "#00FFFFFF" }
        }
    }
}
