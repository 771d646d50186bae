import QtQuick
import Corvane.Widgets

// The screen's error text in a red box; takes no space without one.
Rectangle {
    id: box
    property string text
    visible: text !== ""
    implicitHeight: visible ? message.implicitHeight + 20 : 0
    radius: 10
    color: "#26FF4D4F"
    border.color: "#80FF4D4F"
    border.width: 1
    Text {
        id: message
        objectName: "errorText"
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 12; rightMargin: 12 }
        text: box.text
        color: "#FF7A7C"
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(13)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
