import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import Corvane.Features.Profile

// "意见反馈": the type chips, the description, an optional e-mail.
ProfilePage {
    id: page
    objectName: "feedbackScreen"
    title: "意见反馈"
    onBack: vm.back()

    FeedbackViewModel { id: vm; objectName: "feedbackViewModel" }

    // Signed out.
    GlassPanel {
        visible: vm.signedOut
        width: parent.width
        height: outColumn.implicitHeight + 40
        Column {
            id: outColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 16
            BodyText { text: "请先登录后提交反馈"; horizontalAlignment: Text.AlignHCenter; color: Theme.text }
            NeonButton { anchors.horizontalCenter: parent.horizontalCenter; text: "去登录"
                         action: () => vm.login() }
        }
    }

    // Sent.
    GlassPanel {
        visible: !vm.signedOut && vm.submitted
        width: parent.width
        height: doneColumn.implicitHeight + 40
        Column {
            id: doneColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 12
            Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "check_circle"; size: 48
                   color: Theme.accent }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "反馈已提交"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(18)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BodyText { text: "感谢您的反馈，我们会尽快处理"; horizontalAlignment: Text.AlignHCenter }
            NeonButton { anchors.horizontalCenter: parent.horizontalCenter; text: "返回"
                         action: () => vm.back() }
        }
    }

    // The form.
    Column {
        id: form
        visible: !vm.signedOut && !vm.submitted
        width: parent.width
        spacing: 14
        BodyText { text: "您的反馈将帮助我们改进产品" }
        SectionHeading { text: "反馈类型" }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: vm.types
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool selected: vm.selectedType === modelData.code
                    objectName: "chip:" + modelData.code
                    width: chipText.implicitWidth + 28
                    height: 34
                    radius: 17
                    color: selected ? "#3300E0FF" : Theme.fieldFill
                    border.color: selected ? Theme.accent : (activeFocus ? Theme.text : Theme.fieldBorder)
                    border.width: activeFocus ? 2 : 1
                    activeFocusOnTab: true
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Accessible.onPressAction: vm.selectType(modelData.code)
                    Keys.onSpacePressed: vm.selectType(modelData.code)
                    Keys.onReturnPressed: vm.selectType(modelData.code)
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        color: chip.selected ? Theme.accent : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                    }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                                onClicked: vm.selectType(chip.modelData.code) }
                }
            }
        }
        SectionHeading { text: "问题描述" }
        Rectangle {
            width: parent.width
            // Six lines.
            height: Theme.fontSize(15) * 1.4 * 6 + 24
            radius: 12
            color: Theme.fieldFill
            border.color: description.activeFocus ? Theme.accent : Theme.fieldBorder
            border.width: description.activeFocus ? Theme.fieldFocusBorderWidth : 1
            Flickable {
                id: descriptionFlick
                anchors { fill: parent; margins: 12 }
                contentWidth: width
                contentHeight: description.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                TextEdit {
                    id: description
                    objectName: "descriptionInput"
                    width: descriptionFlick.width
                    wrapMode: TextEdit.Wrap
                    color: Theme.text
                    selectionColor: "#6600E0FF"
                    selectByMouse: true
                    activeFocusOnTab: true
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(15)
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "问题描述"
                    Accessible.multiLine: true
                    onTextChanged: if (vm.description !== text) vm.description = text
                    Keys.onTabPressed: (event) => { nextItemInFocusChain().forceActiveFocus(); event.accepted = true }
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < descriptionFlick.contentY)
                            descriptionFlick.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > descriptionFlick.contentY + descriptionFlick.height)
                            descriptionFlick.contentY = cursorRectangle.y + cursorRectangle.height - descriptionFlick.height
                    }
                }
            }
            Text {
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                visible: description.text === "" && !description.inputMethodComposing
                wrapMode: Text.Wrap
                text: "请详细描述您遇到的问题或建议…"
                color: "#66FFFFFF"
                font: description.font
            }
        }
        AuthField {
            objectName: "emailField"
            width: parent.width
            label: "联系邮箱（选填，方便我们回访）"
            hint: "请输入您的邮箱"
            value: vm.contactEmail
            maximumLength: 254
            inputMethodHints: Qt.ImhEmailCharactersOnly
            onEdited: (text) => vm.contactEmail = text
            onAccepted: vm.submit()
        }
        ErrorBox { width: parent.width; text: vm.errorText }
        NeonButton {
            objectName: "submitFeedbackButton"
            width: parent.width
            text: "提交反馈"
            loading: vm.submitting
            action: () => vm.submit()
        }
        BodyText {
            text: "我们将尽快处理您的反馈，通常在24小时内回复"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.fontSize(12)
        }
    }
}
