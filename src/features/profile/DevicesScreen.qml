import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import Corvane.Features.Profile
import "ProfileIcons.js" as ProfileIcons

// "设备管理": the bound devices, this one marked "当前设备", the others with "退出登录".
ProfilePage {
    id: page
    objectName: "devicesScreen"
    title: "设备管理"
    onBack: vm.back()
    onPulled: vm.reload()

    DevicesViewModel { id: vm; objectName: "devicesViewModel" }

    Item {
        width: parent.width
        height: 240
        visible: vm.loading
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "加载中"
        ProgressRing { anchors.centerIn: parent; running: parent.visible }
    }
    Text {
        objectName: "errorText"
        visible: !vm.loading && vm.errorText !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: vm.errorText
        color: "#FF7A7C"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(13)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    SectionHeading { visible: !vm.loading; text: "已连接的设备" }
    GlassPanel {
        visible: !vm.loading && vm.devices.length === 0
        width: parent.width
        height: 80
        Text {
            anchors.centerIn: parent
            text: "暂无绑定设备"
            color: Theme.textDim
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(14)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Repeater {
        model: vm.loading ? [] : vm.devices
        delegate: GlassPanel {
            id: card
            required property var modelData
            objectName: "device:" + modelData.id
            width: page.contentWidth
            height: Math.max(76, cardColumn.implicitHeight + 28)
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name + (modelData.current ? "，当前设备" : "")
            Rectangle {
                id: iconBox
                anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                width: 44; height: 44; radius: 12
                color: "#1A00E0FF"
                Icon { anchors.centerIn: parent; path: ProfileIcons.paths[card.modelData.icon] || ""
                       size: 24; color: Theme.accent }
            }
            Column {
                id: cardColumn
                anchors { left: iconBox.right; leftMargin: 12; verticalCenter: parent.verticalCenter
                          right: unbindButton.visible ? unbindButton.left : parent.right; rightMargin: 12 }
                spacing: 4
                Row {
                    width: parent.width
                    spacing: 8
                    Text {
                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                        elide: Text.ElideRight
                        text: card.modelData.name
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(15)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Rectangle {
                        id: badge
                        visible: card.modelData.current
                        width: badgeText.implicitWidth + 12
                        height: badgeText.implicitHeight + 4
                        radius: height / 2
                        color: "#2600E0FF"
                        border.color: Theme.accent
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: "当前设备"
                            color: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(11)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                Text {
                    width: parent.width
                    elide: Text.ElideRight
                    text: card.modelData.lastActive
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(12)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            DialogButton {
                id: unbindButton
                objectName: "unbind:" + card.modelData.id
                visible: !card.modelData.current
                enabled: !vm.unbinding
                anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                height: 34
                text: "退出登录"
                // One accessible name per device: the desktop test finds the right one.
                Accessible.name: "退出登录 " + card.modelData.name
                onClicked: vm.requestUnbind(card.modelData.id)
            }
        }
    }
    BodyText {
        visible: !vm.loading
        text: "在此设备登录后会自动绑定并同步到服务器；可在其他设备上解除绑定。"
        font.pixelSize: Theme.fontSize(12)
    }

    overlays: [
        ConfirmDialog {
            objectName: "unbindDialog"
            open: vm.unbindDialogOpen
            title: "解除设备绑定"
            text: "确定让「" + vm.unbindDialogDevice + "」退出登录并解除绑定？"
            confirmText: "解除绑定"
            onAnswered: (confirmed) => vm.answerUnbind(confirmed)
        }
    ]
}
