import QtQuick

// Large title text with a metallic sheen and a soft accent glow. Without shaders the sheen is
// two stacked copies (a dark lower half under a bright one) and the glow an outline halo.
Item {
    id: root
    property string text
    property real pixelSize: 34
    property color glowColor: Theme.accent
    implicitWidth: base.implicitWidth
    implicitHeight: base.implicitHeight

    Text {
        id: halo
        anchors.centerIn: parent
        text: root.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(root.pixelSize)
        font.weight: Font.Bold
        font.letterSpacing: 1.5
        color: "transparent"
        style: Text.Outline
        styleColor: Qt.rgba(root.glowColor.r, root.glowColor.g, root.glowColor.b, 0.35)
    }
    Text {
        id: base
        anchors.centerIn: parent
        text: root.text
        font: halo.font
        color: "#9FB3C8"
    }
    // The bright upper half of the metal.
    Item {
        anchors { left: base.left; right: base.right; top: base.top }
        height: base.height * 0.55
        clip: true
        Text {
            text: root.text
            font: halo.font
            color: "#F4FAFF"
        }
    }
}
