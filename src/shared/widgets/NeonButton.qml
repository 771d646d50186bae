import QtQuick

// The main action button: enabled only with an action and while not loading; while loading a
// small progress indicator stands in for the label.
Rectangle {
    id: button
    property string text
    // A function to call; none leaves the button disabled.
    property var action: null
    property bool loading: false
    readonly property bool active: action !== null && action !== undefined && !loading

    implicitWidth: Math.max(label.implicitWidth + 48, 160)
    implicitHeight: 48
    radius: height / 2
    color: active ? (mouse.pressed ? Qt.darker(Theme.accent, 1.2) : Theme.accent) : "#3300E0FF"
    border.color: active ? Theme.secondary : "#4D00E0FF"
    border.width: 1
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's Press and the keyboard do what a click does, under the same conditions.
    Accessible.onPressAction: button.trigger()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.trigger()
    Keys.onEnterPressed: button.trigger()
    Keys.onSpacePressed: button.trigger()

    function trigger() {
        if (button.active && button.enabled) button.action()
    }

    Text {
        id: label
        anchors.centerIn: parent
        visible: !button.loading
        text: button.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(16)
        font.weight: Font.DemiBold
        color: button.active ? Theme.buttonText : Theme.textDim
    }
    Item {
        id: spinner
        anchors.centerIn: parent
        visible: button.loading
        width: 20; height: 20
        Repeater {
            model: 6
            Rectangle {
                required property int index
                width: 4; height: 4; radius: 2
                antialiasing: false
                color: Theme.accent
                opacity: 0.3 + 0.7 * index / 5
                x: spinner.width / 2 - 2 + 8 * Math.cos(index * Math.PI / 3)
                y: spinner.height / 2 - 2 + 8 * Math.sin(index * Math.PI / 3)
            }
        }
        RotationAnimation on rotation {
            // Only while loading and seen.
            running: button.loading && button.visible && button.Window.window !== null
                     && button.Window.window.visible
            from: 0; to: 360; duration: 900; loops: Animation.Infinite
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: button.active && button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.trigger()
    }
    FocusRing { anchors.fill: parent; anchors.margins: -3; radius: height / 2; shown: button.activeFocus }
}
