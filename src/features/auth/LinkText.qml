import QtQuick
import Corvane.Widgets

// A text that acts as a link (a button to assistive technology).
Text {
    id: link
    signal activated()
    color: Theme.accent
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize(13)
    font.underline: activeFocus
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: link.activated()
    Keys.onReturnPressed: link.activated()
    Keys.onEnterPressed: link.activated()
    Keys.onSpacePressed: link.activated()
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}
