import QtQuick
import Corvane.Widgets

// A dialog's button: outlined, or filled when primary; progress in place of the label.
Rectangle {
    id: button
    property string text
    property bool primary: false
    property bool loading: false
    signal clicked()

    implicitWidth: Math.max(label.implicitWidth + 32, 84)
    implicitHeight: 40
    radius: height / 2
    color: primary ? (enabled ? Theme.accent : "#3300E0FF") : "transparent"
    border.color: activeFocus ? Theme.text : Theme.accent
    border.width: activeFocus ? 2 : 1
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()
    Keys.onReturnPressed: if (enabled) button.clicked()
    Keys.onEnterPressed: if (enabled) button.clicked()
    Keys.onSpacePressed: if (enabled) button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        visible: !button.loading
        text: button.text
        color: button.primary ? Theme.buttonText : Theme.accent
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(14)
        font.weight: Font.DemiBold
    }
    Text {
        anchors.centerIn: parent
        visible: button.loading
        text: "…"
        color: button.primary ? Theme.buttonText : Theme.accent
        font.pixelSize: Theme.fontSize(16)
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
