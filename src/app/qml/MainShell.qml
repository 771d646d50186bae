import QtQuick
import Corvane.App
import Corvane.Widgets

// The five-tab shell: each tab's own stack above the tab bar, in the centred content column.
Item {
    id: shell
    objectName: "mainShell"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false

    readonly property bool compact: VpnClientApp.shell.isCompact(width)
    readonly property real columnWidth: VpnClientApp.shell.contentColumnWidth(width)

    Item {
        id: content
        objectName: "shellContent"
        anchors { top: parent.top; bottom: tabBar.top; horizontalCenter: parent.horizontalCenter }
        width: shell.columnWidth

        Repeater {
            model: 5
            delegate: PageStack {
                required property int index
                objectName: "tabStack" + index
                width: content.width
                height: content.height
                pages: VpnClientApp.router.branch(index)
                visible: VpnClientApp.router.currentTab === index
            }
        }
    }

    Rectangle {
        id: tabBar
        objectName: "tabBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: shell.compact ? 58 : 66
        color: "#F20A0D14"
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 1
            color: Theme.panelBorder
        }

        Row {
            id: tabRow
            objectName: "tabRow"
            Accessible.role: Accessible.PageTabList
            Accessible.name: "导航"
            readonly property real sideMargin: shell.compact ? 12 : 24
            x: (parent.width - shell.columnWidth) / 2 + sideMargin
            width: shell.columnWidth - 2 * sideMargin
            height: parent.height

            Repeater {
                model: VpnClientApp.shell.tabs
                delegate: Item {
                    id: tab
                    required property int index
                    required property var modelData
                    readonly property bool selected: VpnClientApp.router.currentTab === index
                    objectName: "tab" + index
                    width: tabRow.width / 5
                    height: tabRow.height
                    activeFocusOnTab: true
                    Accessible.role: Accessible.PageTab
                    Accessible.name: tab.modelData.label
                    Accessible.selectable: true
                    Accessible.selected: tab.selected
                    Accessible.onPressAction: VpnClientApp.shell.tapTab(tab.index)
                    Keys.onReturnPressed: VpnClientApp.shell.tapTab(tab.index)
                    Keys.onEnterPressed: VpnClientApp.shell.tapTab(tab.index)
                    Keys.onSpacePressed: VpnClientApp.shell.tapTab(tab.index)

                    FocusRing { anchors.fill: parent; anchors.margins: 4; shown: tab.activeFocus }

                    Column {
                        anchors.centerIn: parent
                        spacing: shell.compact ? 2 : 4
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: tab.modelData.icon
                            size: shell.compact ? 20 : 24
                            color: tab.selected ? Theme.accent : "#6B7384"
                        }
                        Text {
                            objectName: "tabLabel" + tab.index
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: tab.modelData.label
                            color: tab.selected ? Theme.accent : "#6B7384"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(shell.compact ? 11 : 12)
                            font.weight: tab.selected ? Font.DemiBold : Font.Normal
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: VpnClientApp.shell.tapTab(tab.index)
                    }
                }
            }
        }
    }
}
