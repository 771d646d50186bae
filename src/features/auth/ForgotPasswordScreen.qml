import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth

// The password-reset screen: a code by e-mail, then the new password.
Item {
    id: page
    objectName: "forgotPasswordScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false

    ForgotPasswordScreenModel { id: vm; objectName: "forgotPasswordModel" }
    property alias model: vm

    TechGridBackground { anchors.fill: parent }

    AuthHeader {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top
                  leftMargin: Theme.pageSideMargin(page.width) - 8; rightMargin: Theme.pageSideMargin(page.width)
                  topMargin: Theme.pageTopMargin(page.width) - 8 }
        backName: "返回登录"
        onBack: vm.openLogin()
        Row {
            anchors { left: parent.left; leftMargin: 48; verticalCenter: parent.verticalCenter }
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/assets/logo.png"
                width: 24; height: 24
                sourceSize.width: 64
                smooth: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "验证并设置新密码"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(13)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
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
                    text: "找回密码"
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
                    text: "向注册邮箱发送验证码，填写后设置新密码。"
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ErrorBox { width: parent.width; text: vm.errorText }

            AuthField {
                id: emailField
                objectName: "emailField"
                width: parent.width
                label: "注册邮箱"
                value: vm.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onEdited: (text) => vm.email = text
                onAccepted: codeField.input.forceActiveFocus()
            }
            Row {
                width: parent.width
                spacing: 10
                AuthField {
                    id: codeField
                    objectName: "codeField"
                    width: parent.width - sendButton.width - parent.spacing
                    anchors.bottom: parent.bottom
                    label: "6 位邮件验证码"
                        value: vm.code
                    maximumLength: 6
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    inputMethodHints: Qt.ImhDigitsOnly
                    onEdited: (text) => vm.code = text
                    onAccepted: newPasswordField.input.forceActiveFocus()
                }
                DialogButton {
                    id: sendButton
                    objectName: "sendCodeButton"
                    anchors.bottom: parent.bottom
                    width: 112
                    height: 48
                    radius: 12
                    text: vm.sendButtonText
                    enabled: vm.canSend
                    loading: vm.sending
                    onClicked: vm.sendCode()
                }
            }
            AuthField {
                id: newPasswordField
                objectName: "newPasswordField"
                width: parent.width
                label: "新密码（8-20 位）"
                password: true
                hidden: vm.newPasswordHidden
                value: vm.newPassword
                onEdited: (text) => vm.newPassword = text
                onHiddenToggled: vm.newPasswordHidden = !vm.newPasswordHidden
                onAccepted: confirmationField.input.forceActiveFocus()
            }
            AuthField {
                id: confirmationField
                objectName: "confirmationField"
                width: parent.width
                label: "确认新密码"
                password: true
                hidden: vm.confirmationHidden
                value: vm.confirmation
                onEdited: (text) => vm.confirmation = text
                onHiddenToggled: vm.confirmationHidden = !vm.confirmationHidden
                onAccepted: vm.submit()
            }

            NeonButton {
                objectName: "resetButton"
                width: parent.width
                text: "重置密码"
                loading: vm.submitting
                action: function() { vm.submit() }
            }
            LinkText {
                objectName: "backToLoginLink"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "返回登录"
                onActivated: vm.openLogin()
            }
        }
    }
}
