import QtQuick
import Corvane.Widgets

// A short message over the page: the small dark notice at the top, or the message bar at the
// bottom. Announced as an alert.
Rectangle {
    id: bar
    property string text
    property bool atTop: true
    visible: text !== ""
    anchors.horizontalCenter: parent.horizontalCenter
    width: Math.min(parent.width - 32, label.implicitWidth + 32)
    height: label.implicitHeight + 20
    y: atTop ? 12 : parent.height - height - 16
    z: 40
    radius: atTop ? 10 : 8
    color: "#E6151A24"
    border.color: Theme.panelBorder
    Text {
        id: label
        anchors { fill: parent; margins: 10; leftMargin: 16; rightMargin: 16 }
        text: bar.text
        color: Theme.text
        wrapMode: Text.WrapAnywhere
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(13)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
