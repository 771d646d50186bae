import QtQuick

// A shimmering placeholder bar for content that is loading. Shimmers only while it is seen.
Rectangle {
    id: bar
    implicitHeight: 14
    radius: 6
    color: "#1AFFFFFF"
    clip: true
    Rectangle {
        id: sheen
        width: bar.width * 0.4
        height: bar.height
        x: -width
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#00FFFFFF" }
            GradientStop { position: 0.5; color: "#1FFFFFFF" }
            GradientStop { position: 1; color: "#00FFFFFF" }
        }
        NumberAnimation on x {
            running: bar.visible && bar.Window.window !== null && bar.Window.window.visible
            from: -sheen.width; to: bar.width
            duration: 1200; loops: Animation.Infinite
        }
    }
}
