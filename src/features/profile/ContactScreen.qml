import QtQuick
import Corvane.Widgets
import Corvane.Features.Profile
import "ProfileIcons.js" as ProfileIcons

// "联系客服": the support chat and the support mailbox.
ProfilePage {
    id: page
    objectName: "contactScreen"
    title: "联系客服"
    onBack: vm.back()

    ContactViewModel { id: vm; objectName: "contactViewModel" }

    component ContactPanel: GlassPanel {
        id: panel
        property string icon
        property string heading
        property string body
        property string detail
        property string buttonText
        signal pressed()
        width: parent.width
        height: panelColumn.implicitHeight + 40
        Column {
            id: panelColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 10
            Row {
                spacing: 10
                Icon { path: ProfileIcons.paths[panel.icon]; size: 26; color: Theme.accent
                       anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.heading
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(17)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            BodyText { text: panel.body }
            Text {
                visible: panel.detail !== ""
                width: parent.width
                elide: Text.ElideMiddle
                text: panel.detail
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(15)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            NeonButton {
                width: parent.width
                text: panel.buttonText
                action: () => panel.pressed()
            }
        }
    }

    ContactPanel {
        objectName: "chatPanel"
        icon: "chat"
        heading: "联系 TG 客服"
        body: "即时对话，解决您的疑问"
        buttonText: "立即咨询"
        onPressed: vm.consult()
    }
    ContactPanel {
        objectName: "mailPanel"
        icon: "mail"
        heading: "联系邮箱"
        body: "我们将在 24 小时内回复。"
        detail: vm.mailbox
        buttonText: "复制邮箱"
        onPressed: vm.copyMailbox()
    }
}
