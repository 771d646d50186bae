import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import "AuthIcons.js" as AuthIcons

// The registration screen: e-mail, password twice, consent, then the slider check.
Item {
    id: page
    objectName: "registerScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint

    RegisterScreenModel { id: vm; objectName: "registerModel" }
    property alias model: vm

    TechGridBackground { anchors.fill: parent }

    AuthHeader {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top
                  leftMargin: Theme.pageSideMargin(page.width) - 8; rightMargin: Theme.pageSideMargin(page.width)
                  topMargin: Theme.pageTopMargin(page.width) - 8 }
        title: "立即注册"
        backName: "返回登录"
        onBack: vm.openLogin()
    }

    Flickable {
        id: scroller
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        contentHeight: form.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: form
            width: Math.max(280, Math.min(448, page.width - 2 * Theme.pageSideMargin(page.width)))
            x: (page.width - width) / 2
            y: 16
            spacing: 16

            Column {
                width: parent.width
                spacing: 6
                Text {
                    text: "开启极速安全"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(26)
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "全球节点部署，为您的隐私保驾护航"
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ErrorBox { width: parent.width; text: vm.errorText }

            Column {
                width: parent.width
                spacing: 8
                AuthField {
                    id: emailField
                    objectName: "emailField"
                    width: parent.width
                    label: "邮箱地址"
                    hint: "请输入您的邮箱地址"
                    value: vm.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onEdited: (text) => vm.email = text
                    onAccepted: passwordField.input.forceActiveFocus()
                }
                EmailSuffixSuggestionBar {
                    width: parent.width
                    text: vm.email
                    onTaken: (address) => vm.takeSuggestion(address)
                }
            }
            AuthField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                label: "设置密码"
                hint: "请输入密码"
                password: true
                hidden: vm.passwordHidden
                value: vm.password
                onEdited: (text) => vm.password = text
                onHiddenToggled: vm.passwordHidden = !vm.passwordHidden
                onAccepted: confirmationField.input.forceActiveFocus()
            }
            AuthField {
                id: confirmationField
                objectName: "confirmationField"
                width: parent.width
                label: "确认密码"
                hint: "请再次确认您的密码"
                password: true
                hidden: vm.confirmationHidden
                value: vm.confirmation
                onEdited: (text) => vm.confirmation = text
                onHiddenToggled: vm.confirmationHidden = !vm.confirmationHidden
                onAccepted: vm._onSubmit()
            }

            Flow {
                width: parent.width
                spacing: 0
                Item {
                    id: consent
                    objectName: "consentBox"
                    width: 28; height: 22
                    activeFocusOnTab: true
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: "我已阅读并同意《隐私协议》与《服务条款》"
                    Accessible.checkable: true
                    Accessible.checked: vm.consent
                    Accessible.onPressAction: vm.consent = !vm.consent
                    Accessible.onToggleAction: vm.consent = !vm.consent
                    Keys.onSpacePressed: vm.consent = !vm.consent
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18; height: 18; radius: 4
                        color: vm.consent ? Theme.accent : "transparent"
                        border.color: consent.activeFocus ? Theme.text : vm.consent ? Theme.accent : Theme.textDim
                        border.width: consent.activeFocus ? 2 : 1.5
                        Icon {
                            anchors.centerIn: parent
                            visible: vm.consent
                            path: AuthIcons.paths["check"]
                            color: Theme.buttonText
                            size: 14
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: vm.consent = !vm.consent }
                }
                Text {
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    text: "我已阅读并同意 "
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    MouseArea { anchors.fill: parent; onClicked: vm.consent = !vm.consent }
                }
                LinkText { height: 22; verticalAlignment: Text.AlignVCenter; text: "《隐私协议》"; onActivated: vm.openPrivacy() }
                Text {
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    text: " 与 "
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                }
                LinkText { height: 22; verticalAlignment: Text.AlignVCenter; text: "《服务条款》"; onActivated: vm.openTerms() }
            }

            NeonButton {
                objectName: "registerButton"
                width: parent.width
                text: "完成注册"
                loading: vm.busy
                action: vm.consent ? function() { vm._onSubmit() } : null
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    text: "已有账号? "
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                LinkText { objectName: "loginLink"; text: "立即登录"; onActivated: vm.openLogin() }
            }
        }
    }

    CaptchaScreen {
        anchors.fill: parent
        model: vm.captcha
    }
}
