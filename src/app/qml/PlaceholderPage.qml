import QtQuick
import Corvane.App
import Corvane.Widgets

// Stands in for a screen that is not built yet: its title, and the way back when there is one.
Item {
    id: page
    objectName: "placeholderPage"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint

    TechGridBackground { anchors.fill: parent }

    Item {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.topMargin: Theme.pageTopMargin(page.width)
        height: 44
        Item {
            id: back
            objectName: "backButton"
            visible: page.routeCanPop
            x: Theme.pageSideMargin(page.width) - 8
            width: 44; height: 44
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: "返回"
            Accessible.onPressAction: VpnClientApp.router.pop()
            Keys.onReturnPressed: VpnClientApp.router.pop()
            Keys.onEnterPressed: VpnClientApp.router.pop()
            Keys.onSpacePressed: VpnClientApp.router.pop()
            Icon { anchors.centerIn: parent; name: "back"; color: Theme.text; size: 22 }
            MouseArea { anchors.fill: parent; onClicked: VpnClientApp.router.pop() }
            FocusRing { anchors.fill: parent; shown: back.activeFocus }
        }
        Text {
            objectName: "pageTitle"
            anchors.centerIn: parent
            text: page.routeTitle
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(18)
            font.weight: Font.DemiBold
        }
    }

    ResponsiveContainer {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        GlassPanel {
            objectName: "placeholderPanel"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            anchors.margins: Theme.pageSideMargin(page.width)
            anchors.topMargin: 24
            height: 180
            Column {
                anchors.centerIn: parent
                spacing: 12
                MetallicGlowText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.routeTitle
                    pixelSize: 30
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "此页面正在建设中"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.routePath
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: Theme.accent
                    opacity: 0.7
                    font.family: "monospace"
                    font.pixelSize: Theme.fontSize(12)
                }
            }
        }
    }
}
