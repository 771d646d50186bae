import QtQuick
import Corvane.Widgets

// A modal dialog of this page: dimmed backdrop, a glass card with its title and content. Esc
// asks to close; once closed, the keyboard focus goes back to the control that had it before.
FocusScope {
    id: frame
    property string title
    property bool open: false
    default property alias content: body.data
    signal closeRequested()
    anchors.fill: parent
    visible: open
    z: 50
    Keys.onEscapePressed: frame.closeRequested()

    // What had the focus while the dialog was closed (the control that opens it).
    property Item opener: null
    Connections {
        target: frame.Window.window
        enabled: !frame.open
        function onActiveFocusItemChanged() {
            const item = frame.Window.window.activeFocusItem
            let up = item
            while (up && up !== frame) up = up.parent
            if (!up) frame.opener = item
        }
    }
    onOpenChanged: if (!open && opener) opener.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: "#A6000000"
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }
    GlassPanel {
        id: card
        anchors.centerIn: parent
        width: Math.max(240, Math.min(420, frame.width - 32))
        height: titleText.implicitHeight + body.implicitHeight + 54
        color: "#F20E121B"
        Accessible.role: Accessible.Dialog
        Accessible.name: frame.title
        Text {
            id: titleText
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            text: frame.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(17)
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Column {
            id: body
            anchors { left: parent.left; right: parent.right; top: titleText.bottom
                      leftMargin: 20; rightMargin: 20; topMargin: 14 }
            spacing: 12
        }
    }
}
