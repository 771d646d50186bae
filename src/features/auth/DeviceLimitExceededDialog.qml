import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import "AuthIcons.js" as AuthIcons

// "设备已达上限": pick a bound device to free. Modal: a tap outside does nothing; Esc and the
// close button cancel (not while busy).
FocusScope {
    id: dialog
    objectName: "deviceLimitDialog"
    property DeviceLimitExceededDialogModel model: null
    visible: model !== null
    // Focus goes back where it was when the overlay closes, so a keyboard or screen-reader
    // user carries on from the control that opened it.
    property Item returnFocusTo: null
    onVisibleChanged: {
        if (visible) {
            returnFocusTo = Window.activeFocusItem
            forceActiveFocus()
        } else if (returnFocusTo) {
            returnFocusTo.forceActiveFocus()
            returnFocusTo = null
        }
    }
    Keys.onEscapePressed: if (model && !model.busy && !model.passwordPromptOpen) model.cancel()

    Rectangle {
        anchors.fill: parent
        color: "#99000000"
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }

    GlassPanel {
        id: panel
        anchors.centerIn: parent
        width: Math.max(200, Math.min(400, dialog.width * 0.9))
        // As tall as its content, at most 80 % of the window (between 150 and 480).
        height: Math.max(150, Math.min(480, dialog.height * 0.8,
                                       head.height + intro.height + devices.contentHeight
                                       + buttons.height + 16 + 8 + 10 + 12 + 16 + 16))
        color: "#F20E121B"
        Accessible.role: Accessible.Dialog
        Accessible.name: "设备已达上限"

        Item {
            id: head
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            height: 36
            Icon {
                id: headIcon
                anchors.verticalCenter: parent.verticalCenter
                path: AuthIcons.paths["devices"]
                color: Theme.accent
                size: 24
            }
            Text {
                anchors { left: headIcon.right; leftMargin: 10; verticalCenter: parent.verticalCenter }
                text: "设备已达上限"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            IconButton {
                objectName: "deviceLimitClose"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                icon: "close"
                name: "关闭"
                enabled: dialog.model !== null && !dialog.model.busy
                onClicked: dialog.model.cancel()
            }
        }

        Column {
            id: intro
            anchors { left: parent.left; right: parent.right; top: head.bottom; margins: 16; topMargin: 8 }
            spacing: 10
            Text {
                width: parent.width
                text: dialog.model ? dialog.model.message : ""
                color: Theme.textDim
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(13)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ErrorBox { width: parent.width; text: dialog.model ? dialog.model.errorText : "" }
        }

        ListView {
            id: devices
            objectName: "deviceList"
            anchors { left: parent.left; right: parent.right; top: intro.bottom; bottom: buttons.top
                      margins: 16; topMargin: 10; bottomMargin: 12 }
            clip: true
            spacing: 8
            model: dialog.model ? dialog.model.devices : []
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "已绑定的设备"
            delegate: Rectangle {
                id: row
                required property int index
                required property var modelData
                readonly property bool selected: dialog.model && dialog.model.selectedIndex === index
                objectName: "deviceRow"
                width: devices.width
                height: 58
                radius: 12
                color: selected ? "#2600E0FF" : "#0DFFFFFF"
                border.color: selected ? Theme.accent : activeFocus ? Theme.text : Theme.panelBorder
                border.width: selected ? 1.5 : 1
                activeFocusOnTab: true
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.deviceName
                Accessible.description: modelData.lastActive !== "" ? "最后活跃: " + modelData.lastActive : ""
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: dialog.model.select(index)
                Keys.onReturnPressed: dialog.model.select(index)
                Keys.onSpacePressed: dialog.model.select(index)

                Icon {
                    id: kind
                    anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                    path: AuthIcons.paths[row.modelData.icon]
                    color: row.selected ? Theme.accent : Theme.textDim
                    size: 24
                }
                Column {
                    anchors { left: kind.right; leftMargin: 12; right: check.left; rightMargin: 8
                              verticalCenter: parent.verticalCenter }
                    spacing: 2
                    Text {
                        width: parent.width
                        text: row.modelData.deviceName
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(14)
                    }
                    Text {
                        visible: row.modelData.lastActive !== ""
                        text: "最后活跃: " + row.modelData.lastActive
                        color: Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(12)
                    }
                }
                Icon {
                    id: check
                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    visible: row.selected
                    path: AuthIcons.paths["check"]
                    color: Theme.accent
                    size: 20
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !dialog.model.busy
                    onClicked: dialog.model.select(row.index)
                }
            }
        }

        Row {
            id: buttons
            anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
            spacing: 10
            DialogButton {
                objectName: "deviceLimitCancel"
                text: "取消"
                enabled: dialog.model !== null && !dialog.model.busy
                onClicked: dialog.model.cancel()
            }
            DialogButton {
                objectName: "deviceLimitUnbind"
                text: "解除此设备"
                primary: true
                enabled: dialog.model !== null && !dialog.model.busy
                loading: dialog.model !== null && dialog.model.busy
                onClicked: dialog.model.unbind()
            }
        }
    }

    ConfirmPasswordDialog {
        anchors.fill: parent
        open: dialog.model !== null && dialog.model.passwordPromptOpen
        onAnswered: (confirmed, password) => dialog.model.answerPasswordPrompt(confirmed, password)
    }
}
