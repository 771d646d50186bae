import QtQuick
import Corvane.Widgets

// One section of the settings page: a glass panel with its small heading, an optional control
// at the heading's right, and the section's content below.
GlassPanel {
    id: panel
    property string heading
    property alias trailing: trailingSlot.data
    default property alias content: body.data
    cornerRadius: 16
    implicitHeight: body.implicitHeight + headingRow.height + 40
    height: implicitHeight

    Item {
        id: headingRow
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        height: Math.max(headingText.implicitHeight, trailingSlot.childrenRect.height)
        Text {
            id: headingText
            anchors.verticalCenter: parent.verticalCenter
            text: panel.heading
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(15)
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            id: trailingSlot
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            width: childrenRect.width
            height: childrenRect.height
        }
    }
    Column {
        id: body
        anchors { left: parent.left; right: parent.right; top: headingRow.bottom
                  leftMargin: 16; rightMargin: 16; topMargin: 10 }
        spacing: 10
    }
}
