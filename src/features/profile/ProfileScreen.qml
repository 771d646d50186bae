import QtQuick
import Corvane.Widgets
import Corvane.Features.Profile
import "ProfileIcons.js" as ProfileIcons

// The profile tab ("我的"): the account and membership, the management rows, sign-out, the
// start-up switch, the diagnostic log and the information pages. State lives in the view model.
ProfilePage {
    id: page
    objectName: "profileScreen"
    title: "个人中心"
    showBack: false
    onPulled: vm.reload()

    ProfileViewModel { id: vm; objectName: "profileViewModel" }

    // The first load with nothing known yet: only a progress ring.
    Item {
        width: parent.width
        height: 240
        visible: vm.spinnerOnly
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "加载中"
        ProgressRing { anchors.centerIn: parent; running: parent.visible }
    }

    // --- who is signed in ---
    GlassPanel {
        id: userPanel
        objectName: "userSection"
        visible: !vm.spinnerOnly
        width: parent.width
        height: userColumn.implicitHeight + 36
        Column {
            id: userColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 18 }
            spacing: 14
            Row {
                width: parent.width
                spacing: 14
                Item {
                    width: 60; height: 60
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "#1A00E0FF"
                        border.color: vm.section === "loggedInWithVip" ? "#FFD36E" : Theme.accent
                        border.width: 1
                        Icon { anchors.centerIn: parent; path: ProfileIcons.paths["account"]; size: 32
                               color: vm.section === "loggedOut" ? Theme.textDim : Theme.accent }
                    }
                    Rectangle {
                        visible: vm.section !== "loggedInNoVip"
                        anchors { right: parent.right; bottom: parent.bottom }
                        width: 22; height: 22; radius: 11
                        color: Theme.panel
                        Icon { anchors.centerIn: parent; size: 16
                               path: ProfileIcons.paths[vm.section === "loggedOut" ? "lock" : "verified"]
                               color: vm.section === "loggedOut" ? Theme.textDim : "#FFD36E" }
                    }
                }
                Column {
                    width: parent.width - 74
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "accountName"
                        width: parent.width
                        elide: Text.ElideMiddle
                        text: vm.section === "loggedOut" ? "未登录" : vm.emailText
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(18)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        visible: vm.section !== "loggedInWithVip"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: vm.section === "loggedOut" ? "登录后同步您的会员权益" : "未开通会员"
                        color: Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Row {
                        visible: vm.section === "loggedInWithVip"
                        width: parent.width
                        spacing: 6
                        Text {
                            objectName: "vipLine"
                            width: Math.min(implicitWidth, parent.width - 34)
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideRight
                            text: vm.vipLine
                            color: "#FFD36E"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(13)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Item {
                            id: refreshButton
                            objectName: "refreshExpiry"
                            width: 28; height: 28
                            anchors.verticalCenter: parent.verticalCenter
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: "刷新会员到期时间"
                            Accessible.onPressAction: vm.refreshVipExpiry()
                            Keys.onReturnPressed: vm.refreshVipExpiry()
                            Keys.onSpacePressed: vm.refreshVipExpiry()
                            Icon {
                                anchors.centerIn: parent
                                path: ProfileIcons.paths["refresh"]
                                size: 16
                                color: Theme.accent
                                RotationAnimation on rotation {
                                    running: vm.refreshingMembership
                                    from: 0; to: 360; duration: 900; loops: Animation.Infinite
                                    onStopped: parent.rotation = 0
                                }
                            }
                            MouseArea {
                                id: refreshMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: vm.refreshVipExpiry()
                            }
                            ToolTipBubble { shown: refreshMouse.containsMouse; text: "刷新会员到期时间" }
                            FocusRing { anchors.fill: parent; radius: 14; shown: refreshButton.activeFocus }
                        }
                    }
                }
            }
            NeonButton {
                objectName: "loginButton"
                visible: vm.section === "loggedOut"
                width: parent.width
                text: "立即登录 / 注册"
                action: () => vm.openEntry("login")
            }
        }
    }

    // The promotion card for signed-in users without a membership.
    Rectangle {
        id: promo
        objectName: "promotionCard"
        visible: !vm.spinnerOnly && vm.section === "loggedInNoVip"
        width: parent.width
        height: promoColumn.implicitHeight + 32
        radius: 18
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#3300E0FF" }
            GradientStop { position: 1; color: "#337B61FF" }
        }
        border.color: "#5500E0FF"
        Accessible.role: Accessible.Button
        Accessible.name: "开通 VIP 享受高速专线"
        Accessible.onPressAction: vm.openEntry("subscribe")
        Column {
            id: promoColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 6
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "开通 VIP 享受高速专线"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "解锁全球 100+ 节点，无限流量"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(13)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { width: 1; height: 4 }
            NeonButton {
                objectName: "subscribeButton"
                text: "立即开通"
                height: 40
                action: () => vm.openEntry("subscribe")
            }
        }
        MouseArea {
            anchors.fill: parent
            z: -1
            cursorShape: Qt.PointingHandCursor
            onClicked: vm.openEntry("subscribe")
        }
    }

    // --- management ---
    GlassPanel {
        visible: !vm.spinnerOnly
        width: parent.width
        height: menu.implicitHeight + 12
        Column {
            id: menu
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
            MenuRow {
                visible: vm.section === "loggedInWithVip"
                icon: "crown"
                label: "续费会员"
                onClicked: vm.openEntry("renew")
            }
            MenuRow {
                objectName: "changePasswordRow"
                icon: "key"
                label: "修改密码"
                active: vm.section !== "loggedOut"
                note: vm.section === "loggedOut" ? "请先登录" : ""
                onClicked: vm.openEntry("password")
            }
            MenuRow {
                objectName: "devicesRow"
                icon: "devices"
                label: "设备管理"
                active: vm.section !== "loggedOut"
                note: vm.deviceNote
                onClicked: vm.openEntry("devices")
            }
            MenuRow {
                objectName: "logoutRow"
                visible: vm.section !== "loggedOut"
                icon: "logout"
                label: "退出登录"
                labelColor: "#FF7A7C"
                arrow: false
                onClicked: vm.requestLogout()
            }
        }
    }

    // --- automation ---
    SectionHeading { visible: !vm.spinnerOnly; text: "自动化" }
    GlassPanel {
        visible: !vm.spinnerOnly
        width: parent.width
        height: launchRow.implicitHeight + 28
        Item {
            id: launchRow
            // Below 420 logical pixels the switch sits under its label.
            readonly property bool stacked: page.width < 420
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
            implicitHeight: stacked ? launchLabel.implicitHeight + 10 + launchSwitch.height
                                    : Math.max(launchLabel.implicitHeight, launchSwitch.height)
            Row {
                id: launchLabelRow
                spacing: 10
                width: launchRow.stacked ? parent.width : parent.width - launchSwitch.width - 12
                Icon { path: ProfileIcons.paths["power"]; size: 20; color: Theme.accent
                       anchors.verticalCenter: parent.verticalCenter }
                Text {
                    id: launchLabel
                    width: parent.width - 30
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.Wrap
                    text: "开机启动并自动连接"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(15)
                }
            }
            ToggleSwitch {
                id: launchSwitch
                objectName: "launchAtStartupSwitch"
                name: "开机启动并自动连接"
                checked: vm.launchAtStartup
                x: launchRow.stacked ? 30 : parent.width - width
                y: launchRow.stacked ? launchLabel.implicitHeight + 10
                                     : (parent.implicitHeight - height) / 2
                onToggled: (value) => vm.setLaunchAtStartup(value)
            }
        }
    }

    // --- diagnostics ---
    SectionHeading { visible: !vm.spinnerOnly; text: "排障（可选）" }
    GlassPanel {
        visible: !vm.spinnerOnly
        width: parent.width
        height: diagColumn.implicitHeight + 28
        Column {
            id: diagColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
            spacing: 10
            Item {
                width: parent.width
                height: Math.max(diagLabel.implicitHeight, diagSwitch.height)
                Row {
                    spacing: 10
                    width: parent.width - diagSwitch.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    Icon { path: ProfileIcons.paths["bug"]; size: 20; color: Theme.accent
                           anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        id: diagLabel
                        width: parent.width - 30
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "诊断日志写入本地文件"
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(15)
                    }
                }
                ToggleSwitch {
                    id: diagSwitch
                    objectName: "diagnosticFileLogSwitch"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    name: "诊断日志写入本地文件"
                    checked: vm.diagnosticFileLog
                    onToggled: (value) => vm.setDiagnosticFileLog(value)
                }
            }
            BodyText {
                text: "默认仅内存环形缓冲；开启后追加写入应用目录（仍会对 Token 类内容脱敏）。"
                font.pixelSize: Theme.fontSize(12)
            }
            NeonButton {
                objectName: "exportDiagnosticsButton"
                text: "导出最近日志"
                height: 40
                loading: vm.exporting
                action: () => vm.exportDiagnostics()
            }
        }
    }

    // --- about ---
    SectionHeading { visible: !vm.spinnerOnly; text: "关于" }
    GlassPanel {
        visible: !vm.spinnerOnly
        width: parent.width
        height: aboutMenu.implicitHeight + 12
        Column {
            id: aboutMenu
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
            MenuRow { icon: "lock"; label: "隐私协议"; onClicked: vm.openEntry("privacy") }
            MenuRow { icon: "document"; label: "服务条款"; onClicked: vm.openEntry("terms") }
            MenuRow { icon: "info"; label: "关于我们"; onClicked: vm.openEntry("about") }
            MenuRow {
                visible: vm.section !== "loggedOut"
                icon: "support"
                label: "联系客服"
                onClicked: vm.openEntry("contact")
            }
        }
    }

    Text {
        visible: !vm.spinnerOnly
        anchors.horizontalCenter: parent.horizontalCenter
        text: vm.versionText
        color: "#5C6577"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(12)
        font.letterSpacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    overlays: [
        NoticeBar { objectName: "profileNotice"; text: vm.notice; atTop: true },
        NoticeBar { objectName: "profileMessageBar"; text: vm.bottomMessage; atTop: false },
        ConfirmDialog {
            objectName: "logoutDialog"
            open: vm.logoutDialogOpen
            title: "退出登录"
            text: "确定要退出当前账号吗？"
            confirmText: "退出登录"
            onAnswered: (confirmed) => vm.answerLogout(confirmed)
        }
    ]
}
