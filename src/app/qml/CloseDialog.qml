import QtQuick
import Corvane.App
import Corvane.Widgets

// The close button's question. Modal: a tap outside does not dismiss it; Esc closes it with no
// answer. The keyboard focus starts on "最小化到托盘" and Tab stays between the two buttons.
Item {
    id: dialog
    objectName: "closeDialog"
    property var desktop
    visible: desktop !== null && desktop !== undefined && desktop.closeDialogOpen

    Accessible.role: Accessible.Dialog
    Accessible.name: "关闭窗口"
    Accessible.description: message.text

    onVisibleChanged: if (visible) minimizeButton.forceActiveFocus()
    Keys.onEscapePressed: dialog.desktop.answerCloseDialog(-1)

    // One of the answers: a rounded button, filled or outlined.
    component AnswerButton: Rectangle {
        id: answer
        property string text
        property bool filled: false
        signal activated()
        width: label.implicitWidth + 28; height: 38; radius: 19
        color: filled ? Theme.accent : "transparent"
        border.color: Theme.accent
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: answer.activated()
        Keys.onReturnPressed: answer.activated()
        Keys.onEnterPressed: answer.activated()
        Keys.onSpacePressed: answer.activated()
        Text { id: label; anchors.centerIn: parent; text: answer.text
               color: answer.filled ? Theme.buttonText : Theme.accent
               font.family: Theme.fontFamily; font.pixelSize: Theme.fontSize(14) }
        MouseArea { anchors.fill: parent; onClicked: answer.activated() }
        FocusRing { anchors.fill: parent; anchors.margins: -3; radius: height / 2
                    shown: answer.activeFocus }
    }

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
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(18)
                font.weight: Font.DemiBold
            }
            Text {
                id: message
                width: parent.width
                text: "请选择：最小化到托盘，或退出程序。"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
            }
            Row {
                anchors.right: parent.right
                spacing: 12
                AnswerButton {
                    id: minimizeButton
                    objectName: "closeDialogMinimize"
                    text: "最小化到托盘"
                    KeyNavigation.tab: exitButton
                    KeyNavigation.backtab: exitButton
                    onActivated: dialog.desktop.answerCloseDialog(1)
                }
                AnswerButton {
                    id: exitButton
                    objectName: "closeDialogExit"
                    text: "退出程序"
                    filled: true
                    KeyNavigation.tab: minimizeButton
                    KeyNavigation.backtab: minimizeButton
                    onActivated: dialog.desktop.answerCloseDialog(0)
                }
            }
        }
    }
}
