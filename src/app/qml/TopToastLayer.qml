import QtQuick
import Corvane.App
import Corvane.Widgets

// The top toasts: each its own box, sliding in from above (250 ms), gone after its 2500 ms.
Item {
    id: layer
    property var toasts

    Column {
        id: column
        objectName: "toastColumn"
        anchors { top: parent.top; topMargin: 12; horizontalCenter: parent.horizontalCenter }
        width: Math.min(layer.width - 32, 420)
        spacing: 8

        Repeater {
            model: layer.toasts
            delegate: Rectangle {
                id: toast
                required property string message
                required property string background
                objectName: "toast"
                // Announced when it appears; the text is its name.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: toast.message
                width: column.width
                height: text.implicitHeight + 24
                radius: 12
                color: background !== "" ? background : Qt.rgba(0x04 / 255, 0x05 / 255, 0x08 / 255, 0.95)
                border.color: Theme.panelBorder
                border.width: 1
                transform: Translate { id: slide; y: 0 }

                Row {
                    anchors { left: parent.left; leftMargin: 14; right: parent.right; rightMargin: 14
                              verticalCenter: parent.verticalCenter }
                    spacing: 10
                    Icon { name: "check_circle"; color: Theme.accent; size: 20
                           anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        id: text
                        objectName: "toastText"
                        width: parent.width - 30
                        text: toast.message
                        color: "white"
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(14)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                NumberAnimation {
                    id: slideIn
                    target: slide; property: "y"
                    from: -(toast.height + 12); to: 0
                    duration: 250; easing.type: Easing.OutCubic
                }
                Component.onCompleted: if (!Visuals.reduceMotion) slideIn.start()
            }
        }
    }
}
