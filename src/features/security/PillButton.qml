import QtQuick
import Corvane.Widgets

// A small outlined button of this page; filled when primary, red when it destroys something.
Rectangle {
    id: button
    property string text
    property string accessibleName: text
    property bool primary: false
    property bool danger: false
    signal clicked()

    readonly property color tone: danger ? "#FF5A6A" : Theme.accent
    implicitWidth: Math.max(label.implicitWidth + 28, 72)
    implicitHeight: 36
    radius: height / 2
    color: primary ? (enabled ? tone : "#3300E0FF") : (mouse.containsMouse ? "#1400E0FF" : "transparent")
    border.color: activeFocus ? Theme.text : tone
    border.width: activeFocus ? 2 : 1
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) button.clicked()
    Keys.onReturnPressed: if (enabled) button.clicked()
    Keys.onEnterPressed: if (enabled) button.clicked()
    Keys.onSpacePressed: if (enabled) button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.primary ? Theme.buttonText : button.tone
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(14)
        font.weight: Font.DemiBold
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
