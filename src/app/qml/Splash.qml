import QtQuick
import Corvane.App

// Shown while the client starts. Plain Qt Quick only: the splash is what the first frame
// draws, so nothing heavier is loaded for it.
Rectangle {
    id: splash
    objectName: "splash"
    color: "#040508"

    // Start-up work in progress: the spinner turns only then, and only while it can be seen.
    property bool busy: false
    readonly property bool animate: busy && visible && Window.window !== null
                                    && Window.window.visible
                                    && Window.window.visibility !== Window.Minimized

    Column {
        anchors.centerIn: parent
        spacing: 18

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvane"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: "#e8ecff"
            font.pixelSize: 40
            font.weight: Font.DemiBold
            font.letterSpacing: 2
        }
        Item {
            id: spinner
            objectName: "splashSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            opacity: splash.busy ? 1 : 0
            // The fade is decoration: off with reduced motion.
            Behavior on opacity {
                enabled: !Visuals.reduceMotion
                NumberAnimation { objectName: "splashSpinnerFade"; duration: 200 }
            }

            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    width: 6
                    height: 6
                    radius: 3
                    // Flat colour: no antialiasing shader to build before the first frame
                    // (slow on a software OpenGL).
                    antialiasing: false
                    // The dot's colour over the splash background, opaque: blending would
                    // need one more shader variant before the first frame.
                    readonly property real alpha: 0.25 + 0.75 * index / 7
                    color: Qt.tint(splash.color, Qt.rgba(0, 0.878, 1, alpha))
                    x: spinner.width / 2 - 3 + 16 * Math.cos(index * Math.PI / 4)
                    y: spinner.height / 2 - 3 + 16 * Math.sin(index * Math.PI / 4)
                }
            }
            RotationAnimation on rotation {
                objectName: "splashSpinnerTurn"
                running: splash.animate
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
        Text {
            objectName: "splashStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "正在启动…"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: "#9aa6d1"
            font.pixelSize: 16
        }
    }
}
