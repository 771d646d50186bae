import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import Corvane.Features.Profile

// "修改密码": the current password and the new one twice; the way out to the e-mail reset.
ProfilePage {
    id: page
    objectName: "changePasswordScreen"
    title: "修改密码"
    onBack: vm.back()

    ChangePasswordViewModel { id: vm; objectName: "changePasswordViewModel" }

    property bool currentHidden: true
    property bool newHidden: true
    property bool confirmHidden: true

    AuthField {
        id: currentField
        objectName: "currentPasswordField"
        width: parent.width
        label: "当前密码"
        password: true
        hidden: page.currentHidden
        value: vm.currentPassword
        onEdited: (text) => vm.currentPassword = text
        onHiddenToggled: page.currentHidden = !page.currentHidden
        onAccepted: newField.input.forceActiveFocus()
        Component.onCompleted: input.forceActiveFocus()
    }
    AuthField {
        id: newField
        objectName: "newPasswordField"
        width: parent.width
        label: "新密码"
        password: true
        hidden: page.newHidden
        value: vm.newPassword
        onEdited: (text) => vm.newPassword = text
        onHiddenToggled: page.newHidden = !page.newHidden
        onAccepted: confirmField.input.forceActiveFocus()
    }
    AuthField {
        id: confirmField
        objectName: "confirmPasswordField"
        width: parent.width
        label: "确认新密码"
        password: true
        hidden: page.confirmHidden
        value: vm.confirmPassword
        onEdited: (text) => vm.confirmPassword = text
        onHiddenToggled: page.confirmHidden = !page.confirmHidden
        onAccepted: vm.submit()
    }
    ErrorBox { width: parent.width; text: vm.errorText }
    LinkText {
        objectName: "emailResetLink"
        anchors.right: parent.right
        text: "忘记当前密码？用邮件找回"
        enabled: !vm.submitting
        onActivated: vm.requestEmailReset()
    }
    NeonButton {
        objectName: "confirmChangeButton"
        width: parent.width
        text: "确认修改"
        loading: vm.submitting
        action: () => vm.submit()
    }

    overlays: [
        ConfirmDialog {
            objectName: "emailResetDialog"
            open: vm.resetDialogOpen
            title: "通过邮箱找回密码"
            text: "将断开连接并退出当前账号，进入邮件验证码找回流程。是否继续？"
            confirmText: "继续"
            onAnswered: (confirmed) => vm.answerEmailReset(confirmed)
        }
    ]
}
