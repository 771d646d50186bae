import QtQuick
import Corvane.Widgets
import Corvane.Features.Profile

// "关于我们": product, version, the brand's links and the way to the feedback form.
ProfilePage {
    id: page
    objectName: "aboutScreen"
    title: "关于我们"
    onBack: vm.back()

    AboutViewModel { id: vm; objectName: "aboutViewModel" }

    Column {
        width: parent.width
        spacing: 8
        Item { width: 1; height: 8 }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/assets/logo.png"
            width: 88; height: 88
            sourceSize: Qt.size(176, 176)
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
            Accessible.name: "Corvane 标志"
        }
        MetallicGlowText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvane"
            pixelSize: 30
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: vm.versionText
            color: Theme.textDim
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(12)
            font.letterSpacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BodyText {
            text: "专业的全球网络加速服务，守护您的数字生活"
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 8 }
    }

    GlassPanel {
        width: parent.width
        height: links.implicitHeight + 12
        Column {
            id: links
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
            MenuRow {
                objectName: "websiteRow"
                icon: "globe"
                label: "官方网站"
                note: vm.websiteText
                active: vm.websiteEnabled
                onClicked: vm.openWebsite()
            }
            MenuRow {
                objectName: "feedbackRow"
                icon: "feedback"
                label: "意见反馈"
                onClicked: vm.openFeedback()
            }
            MenuRow {
                visible: vm.supportLinkVisible
                icon: "support"
                label: "客服链接"
                note: "联系客服获取帮助"
                onClicked: vm.openSupportLink()
            }
            MenuRow {
                visible: vm.telegramVisible
                icon: "send"
                label: "Telegram 群组"
                note: "加入社区获取最新动态"
                onClicked: vm.openTelegram()
            }
        }
    }

    NeonButton {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "检查更新"
        action: () => vm.checkForUpdates()
    }
}
