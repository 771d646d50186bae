import QtQuick
import Corvane.Widgets

// A header bar with a back arrow and an optional title.
Item {
    id: header
    property string title
    property string backName: "返回"
    signal back()
    height: 48

    IconButton {
        id: backButton
        objectName: "backButton"
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        width: 44; height: 44
        icon: "back"
        iconSize: 22
        color: Theme.text
        name: header.backName
        onClicked: header.back()
    }
    Text {
        objectName: "pageTitle"
        anchors.centerIn: parent
        visible: header.title !== ""
        text: header.title
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(18)
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
