import QtQuick
import Corvane.App
import Corvane.Widgets

// The close button's question. Modal: a tap outside does not dismiss it.
Item {
    id: dialog
    objectName: "closeDialog"
    property var desktop
    visible: desktop !== null && desktop !== undefined && desktop.closeDialogOpen

    Rectangle {
        anchors.fill: parent
        color: "#99000000"
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }

    GlassPanel {
        anchors.centerIn: parent
        width: Math.max(200, Math.min(400, dialog.width * 0.9))
        height: body.implicitHeight + 48
        color: "#F20E121B"

        Column {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 16
            Text {
                text: "关闭窗口"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(18)
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: "请选择：最小化到托盘，或退出程序。"
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
            }
            Row {
                anchors.right: parent.right
                spacing: 12
                Rectangle {
                    objectName: "closeDialogMinimize"
                    width: minimizeText.implicitWidth + 28; height: 38; radius: 19
                    color: "transparent"
                    border.color: Theme.accent
                    Text { id: minimizeText; anchors.centerIn: parent; text: "最小化到托盘"
                           color: Theme.accent; font.family: Theme.fontFamily
                           font.pixelSize: Theme.fontSize(14) }
                    MouseArea { anchors.fill: parent; onClicked: dialog.desktop.answerCloseDialog(1) }
                }
                Rectangle {
                    objectName: "closeDialogExit"
                    width: exitText.implicitWidth + 28; height: 38; radius: 19
                    color: Theme.accent
                    Text { id: exitText; anchors.centerIn: parent; text: "退出程序"
                           color: Theme.buttonText; font.family: Theme.fontFamily
                           font.pixelSize: Theme.fontSize(14) }
                    MouseArea { anchors.fill: parent; onClicked: dialog.desktop.answerCloseDialog(0) }
                }
            }
        }
    }
}
