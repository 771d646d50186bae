import QtQuick
import QtQuick.Controls

// Shown while the client starts.
Rectangle {
    id: splash
    objectName: "splash"
    color: "#0b1020"

    Column {
        anchors.centerIn: parent
        spacing: 18

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvane"
            color: "#e8ecff"
            font.pixelSize: 40
            font.weight: Font.DemiBold
            font.letterSpacing: 2
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            palette.dark: "#7c8cff"
        }
        Text {
            objectName: "splashStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "正在启动…"
            color: "#9aa6d1"
            font.pixelSize: 16
        }
    }
}
