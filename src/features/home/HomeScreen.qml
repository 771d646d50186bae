import QtQuick
import QtQuick.Shapes
import Corvane.Widgets
import Corvane.Features.Home

// The home tab: state, the connect button, the proxy-mode chips and the route card. Everything
// shown comes from the view model; taps go back to it.
Item {
    id: page
    objectName: "homeScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)

    HomeViewModel {
        id: vm
        objectName: "homeViewModel"
        onSuccessAnimation: successAnim.restart()
        onConnectFailedAnimation: shakeAnim.restart()
    }

    // The glass behind the button is drawn from the second frame on.
    Connections {
        target: page.Window.window
        enabled: !vm.blurEnabled
        function onFrameSwapped() { vm.firstFrameShown() }
    }

    TechGridBackground { anchors.fill: parent }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pageTopMargin(page.width)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: page.side
            y: Theme.pageTopMargin(page.width)
            width: page.width - 2 * page.side
            spacing: page.compact ? 14 : 18

            // Header: logo, product name, membership badge.
            Item {
                width: parent.width
                height: 36
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon { name: "shield"; color: Theme.accent; size: 24
                           anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "productName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Corvane"
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(20)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Rectangle {
                    id: badge
                    objectName: "membershipBadge"
                    visible: vm.badgeVisible
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    height: 26
                    width: badgeText.implicitWidth + 20
                    radius: 13
                    color: vm.isMember ? "#2600E0FF" : "#1FFFFFFF"
                    border.color: vm.isMember ? Theme.accent : Theme.fieldBorder
                    border.width: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: vm.badgeText
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: vm.badgeText
                        color: vm.isMember ? Theme.accent : Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                        font.weight: Font.DemiBold
                    }
                }
            }

            // The status banner: an error look while down, information otherwise.
            Rectangle {
                id: banner
                objectName: "statusBanner"
                visible: vm.bannerText !== ""
                width: parent.width
                height: bannerText.implicitHeight + 20
                radius: 12
                color: vm.bannerIsError ? "#33FF4D5E" : "#2200E0FF"
                border.color: vm.bannerIsError ? "#99FF4D5E" : "#6600E0FF"
                border.width: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: vm.bannerText
                Text {
                    id: bannerText
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                              leftMargin: 14; rightMargin: 14 }
                    text: vm.bannerText
                    color: vm.bannerIsError ? "#FFB3BA" : Theme.text
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                }
            }

            // State.
            Column {
                width: parent.width
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "当前连接状态"
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "stateText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: vm.stateText
                    color: vm.tunnelUp ? Theme.accent : Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(24)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // The connect button with its rings.
            Item {
                id: buttonArea
                width: parent.width
                height: buttonSize + 56
                readonly property real buttonSize: page.compact ? 168 : 188

                // Pulse: a ring growing out of the button while connecting.
                Rectangle {
                    id: pulseRing
                    anchors.centerIn: connectButton
                    width: buttonArea.buttonSize; height: width; radius: width / 2
                    color: "transparent"
                    border.color: Theme.accent
                    border.width: 2
                    opacity: 0
                    ParallelAnimation {
                        running: vm.pulseRunning
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) { pulseRing.scale = 1; pulseRing.opacity = 0 }
                        NumberAnimation { target: pulseRing; property: "scale"; from: 1; to: 1.3
                                          duration: 1200; easing.type: Easing.OutCubic }
                        NumberAnimation { target: pulseRing; property: "opacity"; from: 0.7; to: 0
                                          duration: 1200; easing.type: Easing.OutCubic }
                    }
                }

                // The glass behind the button, after the first frame (a translucent disc: the
                // software renderer has no blur).
                Rectangle {
                    visible: vm.blurEnabled
                    anchors.centerIn: connectButton
                    width: buttonArea.buttonSize + 24; height: width; radius: width / 2
                    color: "#B30E121B"
                    border.color: Theme.panelBorder
                    border.width: 1
                }

                Rectangle {
                    id: connectButton
                    objectName: "connectButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 12
                    width: buttonArea.buttonSize; height: width; radius: width / 2
                    enabled: vm.buttonEnabled
                    activeFocusOnTab: true
                    color: vm.tunnelUp ? "#3300E0FF" : "#1A00E0FF"
                    border.color: activeFocus ? Theme.text : Theme.accent
                    border.width: activeFocus ? 3 : 2
                    opacity: enabled ? 1 : 0.75
                    transform: Translate { id: shake; x: 0 }

                    Accessible.role: Accessible.Button
                    Accessible.name: vm.buttonLabel
                    Accessible.onPressAction: if (enabled) vm.tapConnect()
                    Keys.onReturnPressed: if (enabled) vm.tapConnect()
                    Keys.onEnterPressed: if (enabled) vm.tapConnect()
                    Keys.onSpacePressed: if (enabled) vm.tapConnect()

                    // Breathe: the glow swells and settles while connecting.
                    Rectangle {
                        id: glow
                        anchors.centerIn: parent
                        width: parent.width - 16; height: width; radius: width / 2
                        color: Theme.accent
                        opacity: 0.08
                        SequentialAnimation {
                            running: vm.pulseRunning
                            loops: Animation.Infinite
                            onRunningChanged: if (!running) glow.opacity = 0.08
                            NumberAnimation { target: glow; property: "opacity"; from: 0.08; to: 0.3
                                              duration: 600; easing.type: Easing.InOutSine }
                            NumberAnimation { target: glow; property: "opacity"; from: 0.3; to: 0.08
                                              duration: 600; easing.type: Easing.InOutSine }
                        }
                    }

                    Column {
                        anchors.centerIn: parent
                        spacing: 6
                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 56; height: 56
                            // Busy: a turning arc.
                            Shape {
                                id: ring
                                objectName: "progressRing"
                                anchors.fill: parent
                                visible: vm.buttonCentre === "progress"
                                ShapePath {
                                    strokeColor: Theme.accent
                                    strokeWidth: 4
                                    fillColor: "transparent"
                                    capStyle: ShapePath.RoundCap
                                    startX: 28; startY: 4
                                    PathArc { x: 52; y: 28; radiusX: 24; radiusY: 24 }
                                }
                                RotationAnimation on rotation {
                                    running: ring.visible
                                    from: 0; to: 360; duration: 900; loops: Animation.Infinite
                                }
                            }
                            Icon {
                                objectName: "checkIcon"
                                anchors.centerIn: parent
                                visible: vm.buttonCentre === "check"
                                name: "check"; size: 52; color: Theme.accent
                            }
                            Icon {
                                objectName: "powerIcon"
                                anchors.centerIn: parent
                                visible: vm.buttonCentre === "power"
                                name: "power"; size: 52; color: Theme.accent
                            }
                        }
                        Text {
                            objectName: "connectedLatency"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: vm.buttonCentre === "check" && text !== ""
                            text: vm.connectedLatencyText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(15)
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: vm.tapConnect()
                    }

                    // Success: swells by up to 12 % and settles.
                    SequentialAnimation {
                        id: successAnim
                        NumberAnimation { target: connectButton; property: "scale"; to: 1.12
                                          duration: 120; easing.type: Easing.OutQuad }
                        NumberAnimation { target: connectButton; property: "scale"; to: 1
                                          duration: 230; easing.type: Easing.OutElastic }
                    }
                    // Failed: a horizontal shake, back in place at the end.
                    SequentialAnimation {
                        id: shakeAnim
                        loops: 1
                        NumberAnimation { target: shake; property: "x"; to: -10; duration: 50 }
                        NumberAnimation { target: shake; property: "x"; to: 10; duration: 100 }
                        NumberAnimation { target: shake; property: "x"; to: -8; duration: 100 }
                        NumberAnimation { target: shake; property: "x"; to: 6; duration: 100 }
                        NumberAnimation { target: shake; property: "x"; to: 0; duration: 50 }
                    }
                }

                Text {
                    objectName: "buttonLabel"
                    anchors { top: connectButton.bottom; topMargin: 12; horizontalCenter: parent.horizontalCenter }
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: vm.buttonLabel
                    color: Theme.text
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(16)
                }
            }

            // Connection mode.
            Column {
                width: parent.width
                spacing: 8
                Text {
                    text: "连接模式"
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Row {
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: [{ "label": "智能", "mode": "smart" }, { "label": "全局", "mode": "global" }]
                        delegate: Rectangle {
                            id: chip
                            required property var modelData
                            readonly property bool selected: vm.proxyMode === modelData.mode
                            objectName: "modeChip_" + modelData.mode
                            width: (parent.width - 10) / 2
                            height: 42
                            radius: 21
                            activeFocusOnTab: true
                            color: selected ? "#3300E0FF" : "#14FFFFFF"
                            border.color: activeFocus ? Theme.text : (selected ? Theme.accent : Theme.fieldBorder)
                            border.width: activeFocus ? 2 : 1
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.label
                            Accessible.checkable: true
                            Accessible.checked: selected
                            Accessible.onPressAction: vm.tapProxyMode(modelData.mode)
                            Keys.onReturnPressed: vm.tapProxyMode(modelData.mode)
                            Keys.onEnterPressed: vm.tapProxyMode(modelData.mode)
                            Keys.onSpacePressed: vm.tapProxyMode(modelData.mode)
                            Text {
                                anchors.centerIn: parent
                                text: chip.modelData.label
                                color: chip.selected ? Theme.accent : Theme.textDim
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(15)
                                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: vm.tapProxyMode(chip.modelData.mode)
                            }
                        }
                    }
                }
            }

            // The route card: the node a tap connects to (or is connected to).
            GlassPanel {
                id: card
                objectName: "routeCard"
                width: parent.width
                height: 78
                activeFocusOnTab: true
                border.color: activeFocus ? Theme.text : Theme.panelBorder
                Accessible.role: Accessible.Button
                Accessible.name: vm.cardCaption + " " + vm.cardTitle
                                 + (vm.cardLatencyText !== "" ? " " + vm.cardLatencyText : "")
                Accessible.onPressAction: vm.tapCard()
                Keys.onReturnPressed: vm.tapCard()
                Keys.onEnterPressed: vm.tapCard()

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: vm.tapCard()
                }
                Column {
                    anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter
                              right: cardRight.left; rightMargin: 10 }
                    spacing: 4
                    Text {
                        objectName: "cardCaption"
                        text: vm.cardCaption
                        color: Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(12)
                    }
                    Text {
                        objectName: "cardTitle"
                        width: parent.width
                        text: vm.cardTitle
                        color: Theme.text
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(16)
                        font.weight: Font.DemiBold
                    }
                }
                Row {
                    id: cardRight
                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    spacing: 8
                    Text {
                        objectName: "cardLatency"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text !== ""
                        text: vm.cardLatencyText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(14)
                    }
                    Rectangle {
                        id: useBest
                        objectName: "useBestButton"
                        visible: vm.offersBest
                        anchors.verticalCenter: parent.verticalCenter
                        width: useBestText.implicitWidth + 20
                        height: 30
                        radius: 15
                        color: "#2600E0FF"
                        border.color: activeFocus ? Theme.text : Theme.accent
                        border.width: 1
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "使用最优"
                        Accessible.onPressAction: vm.useBest()
                        Keys.onReturnPressed: vm.useBest()
                        Keys.onEnterPressed: vm.useBest()
                        Text {
                            id: useBestText
                            anchors.centerIn: parent
                            text: "使用最优"
                            color: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(13)
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: vm.useBest()
                        }
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "back"; size: 18; color: Theme.textDim
                        rotation: 180
                    }
                }
            }
        }
    }
}
