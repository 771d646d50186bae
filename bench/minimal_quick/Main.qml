import QtQuick

Window {
    width: 520
    height: 900
    visible: true
    title: "minimal"

    Rectangle {
        anchors.fill: parent
        color: "#0b1020"
        Text {
            anchors.centerIn: parent
            text: "正在启动…"
            color: "#e8ecff"
            font.pixelSize: 40
        }
    }
}
