import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth

// The login screen: saved accounts, e-mail and password, and the device-limit dialog.
Item {
    id: page
    objectName: "loginScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property int tightness: height < 680 ? 2 : height < 780 ? 1 : 0
    readonly property real gap: [18, 14, 10][tightness]

    LoginScreenModel { id: vm; objectName: "loginModel" }
    property alias model: vm

    TechGridBackground { anchors.fill: parent }

    // Leaving the e-mail field closes the account list.
    Connections {
        target: emailField.input
        function onActiveFocusChanged() { vm.emailFocused = emailField.input.activeFocus }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: Math.max(height, form.implicitHeight + 2 * form.y)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: form
            width: Math.max(280, Math.min(448, page.width * 0.9))
            x: (page.width - width) / 2
            y: Math.max(16, (scroller.height - implicitHeight) / 2)
            spacing: page.gap

            AuthBrand { anchors.horizontalCenter: parent.horizontalCenter; tightness: page.tightness }

            ErrorBox { width: parent.width; text: vm.errorText }

            Column {
                width: parent.width
                spacing: 8
                AuthField {
                    id: emailField
                    objectName: "emailField"
                    width: parent.width
                    hint: "您的邮箱地址"
                    value: vm.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onEdited: (text) => vm.email = text
                    onAccepted: passwordField.input.forceActiveFocus()
                    IconButton {
                        objectName: "accountListButton"
                        visible: vm.savedAccounts.length > 0
                        icon: vm.accountListOpen ? "chevron_up" : "chevron_down"
                        name: vm.accountListOpen ? "收起已保存的账号" : "展开已保存的账号"
                        onClicked: vm.toggleAccountList()
                    }
                }
                EmailSuffixSuggestionBar {
                    width: parent.width
                    text: vm.email
                    followsFocus: true
                    fieldFocused: vm.emailFocused
                    onTaken: (address) => vm.takeSuggestion(address)
                }
                AccountList {
                    width: parent.width
                    visible: vm.accountListOpen
                    accounts: vm.savedAccounts
                    onPicked: (index) => vm.pickAccount(index)
                    onRemoved: (index) => vm.removeAccount(index)
                }
            }

            AuthField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                hint: "您的登录密码"
                password: true
                hidden: vm.passwordHidden
                value: vm.password
                onEdited: (text) => vm.password = text
                onHiddenToggled: vm.passwordHidden = !vm.passwordHidden
                onAccepted: vm.login()
            }

            Item {
                width: parent.width
                height: forgot.implicitHeight
                LinkText {
                    id: forgot
                    objectName: "forgotPasswordLink"
                    anchors.right: parent.right
                    text: "忘记密码？"
                    onActivated: vm.openForgotPassword()
                }
            }

            NeonButton {
                objectName: "loginButton"
                width: parent.width
                text: "立即开启安全连接"
                loading: vm.busy
                action: function() { vm.login() }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    text: "还没有账号？ "
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                LinkText {
                    objectName: "registerLink"
                    text: "快速注册"
                    onActivated: vm.openRegister()
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                topPadding: page.gap
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "登录即表示您已阅读并同意"
                    color: "#66FFFFFF"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(12)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    LinkText { text: "服务协议"; font.pixelSize: Theme.fontSize(12); onActivated: vm.openTerms() }
                    Text {
                        text: " | "
                        color: "#66FFFFFF"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(12)
                    }
                    LinkText { text: "隐私保护指引"; font.pixelSize: Theme.fontSize(12); onActivated: vm.openPrivacy() }
                }
            }
        }
    }

    DeviceLimitExceededDialog {
        anchors.fill: parent
        model: vm.deviceLimitDialog
    }
}
