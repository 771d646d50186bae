import QtQuick
import Corvane.Widgets

// A small hint above its parent while `shown`.
Rectangle {
    property bool shown: false
    property string text
    visible: shown
    z: 30
    anchors.bottom: parent.top
    anchors.bottomMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    width: tip.implicitWidth + 16
    height: tip.implicitHeight + 10
    radius: 6
    color: "#F2151A24"
    border.color: Theme.panelBorder
    Text {
        id: tip
        anchors.centerIn: parent
        text: parent.text
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(12)
    }
}
