import QtQuick
import Corvane.Widgets
import "ProfileIcons.js" as ProfileIcons

// One row of a menu: icon, label, an optional note on the right and an arrow. A row without an
// action (or disabled) is dimmed and does nothing.
Item {
    id: row
    property string icon
    property string label
    property string note
    property color labelColor: Theme.text
    property bool arrow: true
    property bool active: true
    signal clicked()

    width: parent ? parent.width : 300
    implicitHeight: 52
    opacity: active ? 1 : 0.45
    activeFocusOnTab: active
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: note
    Accessible.onPressAction: row.trigger()
    Keys.onReturnPressed: row.trigger()
    Keys.onEnterPressed: row.trigger()
    Keys.onSpacePressed: row.trigger()

    function trigger() { if (row.active) row.clicked() }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: mouse.pressed && row.active ? "#1AFFFFFF" : (mouse.containsMouse && row.active ? "#0DFFFFFF" : "transparent")
    }
    Icon {
        id: glyph
        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
        path: ProfileIcons.paths[row.icon] || ""
        size: 20
        color: Theme.accent
    }
    Text {
        id: labelText
        anchors { left: glyph.right; leftMargin: 12; verticalCenter: parent.verticalCenter
                  right: noteText.left; rightMargin: 8 }
        text: row.label
        color: row.labelColor
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(15)
    }
    Text {
        id: noteText
        anchors { right: chevron.visible ? chevron.left : parent.right; rightMargin: 8
                  verticalCenter: parent.verticalCenter }
        width: Math.min(implicitWidth, row.width * 0.5)
        horizontalAlignment: Text.AlignRight
        visible: row.note !== ""
        text: row.note
        color: Theme.textDim
        elide: Text.ElideMiddle
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(13)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Icon {
        id: chevron
        visible: row.arrow
        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
        path: ProfileIcons.paths["chevron"]
        size: 16
        color: Theme.textDim
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: row.active
        cursorShape: Qt.PointingHandCursor
        onClicked: row.trigger()
    }
    FocusRing { anchors.fill: parent; radius: 12; shown: row.activeFocus }
}
