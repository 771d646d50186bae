import QtQuick
import Corvane.App
import Corvane.Widgets

// The splash route (and the app root's stand-in until the guard has placed a page): the logo,
// the product name, "Private & Secure" and a small progress ring while the session is
// restored. It never navigates by itself.
Rectangle {
    id: splash
    objectName: "splashScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 14
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/assets/logo.png"
            width: 96
            height: 96
            sourceSize.width: 256
            smooth: true
            Accessible.role: Accessible.Graphic
            Accessible.name: "Corvane 标志"
        }
        MetallicGlowText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvane"
            pixelSize: 40
            Accessible.role: Accessible.Heading
            Accessible.name: "Corvane"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Private & Secure"
            color: Theme.textDim
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(14)
            font.letterSpacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            id: ring
            objectName: "splashProgressRing"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "正在加载"
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    width: 4; height: 4; radius: 2
                    antialiasing: false
                    color: Theme.accent
                    opacity: 0.25 + 0.75 * index / 7
                    x: ring.width / 2 - 2 + 11 * Math.cos(index * Math.PI / 4)
                    y: ring.height / 2 - 2 + 11 * Math.sin(index * Math.PI / 4)
                }
            }
            RotationAnimation on rotation {
                // Only while seen.
                running: splash.visible && splash.Window.window !== null && splash.Window.window.visible
                from: 0; to: 360; duration: 1000; loops: Animation.Infinite
            }
        }
    }
}
