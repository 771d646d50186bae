import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth
import "AuthIcons.js" as AuthIcons

// The slider check: a dimmed backdrop (a tap cancels) and a panel with the slider. Esc
// cancels; with the keyboard the slider moves by a tenth per arrow key.
FocusScope {
    id: check
    objectName: "captchaScreen"
    property CaptchaScreenModel model: null
    visible: model !== null
    // Focus goes back where it was when the overlay closes, so a keyboard or screen-reader
    // user carries on from the control that opened it.
    property Item returnFocusTo: null
    onVisibleChanged: {
        if (visible) {
            returnFocusTo = Window.activeFocusItem
            slider.forceActiveFocus()
        } else if (returnFocusTo) {
            returnFocusTo.forceActiveFocus()
            returnFocusTo = null
        }
    }
    Keys.onEscapePressed: if (model) model.cancel()

    Rectangle {
        anchors.fill: parent
        color: "#B3000000"
        MouseArea { anchors.fill: parent; onClicked: if (check.model) check.model.cancel() }
    }

    GlassPanel {
        id: panel
        anchors.centerIn: parent
        width: Math.max(260, Math.min(380, check.width * 0.9))
        height: body.implicitHeight + 40
        color: "#F20E121B"
        Accessible.role: Accessible.Dialog
        Accessible.name: "安全验证"
        // Taps on the panel stay on it.
        MouseArea { anchors.fill: parent }

        Column {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 14

            Item {
                width: parent.width
                height: 32
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "安全验证"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(17)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                IconButton {
                    objectName: "captchaClose"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    icon: "close"
                    name: "关闭"
                    onClicked: check.model.cancel()
                }
            }

            // The picture: decoration only.
            Rectangle {
                width: parent.width
                height: width * 3 / 4
                radius: 12
                gradient: Gradient {
                    GradientStop { position: 0; color: "#0B2A3A" }
                    GradientStop { position: 1; color: "#05080F" }
                }
                border.color: Theme.panelBorder
                Icon {
                    anchors.centerIn: parent
                    path: AuthIcons.paths["shield"]
                    size: parent.height * 0.45
                    color: Theme.accent
                    opacity: 0.85
                }
                Rectangle {
                    x: 12 + (parent.width - 24 - width) * (check.model ? check.model.position : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44; height: 44; radius: 8
                    color: "#3300E0FF"
                    border.color: Theme.accent
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "拖动滑块完成拼图"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(13)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Row {
                width: parent.width
                spacing: 6
                Rectangle {
                    id: track
                    objectName: "captchaTrack"
                    width: parent.width - refresh.width - help.width - 2 * parent.spacing
                    height: 44
                    radius: 22
                    color: Theme.fieldFill
                    border.color: Theme.fieldBorder
                    Rectangle {
                        width: knob.x + knob.width
                        height: parent.height
                        radius: 22
                        color: "#3300E0FF"
                    }
                    Text {
                        anchors.centerIn: parent
                        text: "向右滑动验证"
                        color: "#80FFFFFF"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                    }
                    Rectangle {
                        id: knob
                        objectName: "captchaKnob"
                        readonly property real travel: track.width - width
                        x: travel * (check.model ? check.model.position : 0)
                        width: 44; height: 44; radius: 22
                        color: Theme.accent
                        Icon {
                            anchors.centerIn: parent
                            path: AuthIcons.paths["arrow_right"]
                            color: Theme.buttonText
                            size: 20
                        }
                    }
                    Item {
                        id: slider
                        objectName: "captchaSlider"
                        anchors.fill: parent
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Slider
                        Accessible.name: "向右滑动验证"
                        Accessible.description: "拖动滑块完成拼图"
                        Accessible.onIncreaseAction: step(0.1)
                        Accessible.onDecreaseAction: step(-0.1)
                        // AT-SPI "Press": the whole way, as a drag to the end.
                        Accessible.onPressAction: if (check.model) check.model.position = 1
                        Keys.onRightPressed: step(0.1)
                        Keys.onLeftPressed: step(-0.1)
                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_End && check.model) {
                                check.model.position = 1
                                event.accepted = true
                            }
                        }
                        function step(by) {
                            if (check.model) check.model.position = check.model.position + by
                        }
                        MouseArea {
                            anchors.fill: parent
                            property real grabOffset: 0
                            onPressed: (mouse) => { grabOffset = mouse.x - knob.x }
                            onPositionChanged: (mouse) => {
                                if (!check.model || knob.travel <= 0) return
                                check.model.position = Math.max(0, Math.min(1, (mouse.x - grabOffset) / knob.travel))
                            }
                        }
                    }
                }
                IconButton {
                    id: refresh
                    objectName: "captchaRefresh"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "refresh"
                    name: "刷新"
                    onClicked: check.model.refresh()
                }
                IconButton {
                    id: help
                    objectName: "captchaHelp"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "help"
                    name: "帮助"
                    onClicked: helpText.visible = !helpText.visible
                }
            }
            Text {
                id: helpText
                visible: false
                width: parent.width
                wrapMode: Text.Wrap
                text: "按住滑块向右拖到底即可完成验证。"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(12)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Secured by Stellio"
                color: "#59FFFFFF"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(11)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
