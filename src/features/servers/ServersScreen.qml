import QtQuick
import Corvane.Widgets
import Corvane.Features.Servers

// The servers tab: title and speed test, the membership bar, search, region chips, the status
// banner and the grouped node list. Everything shown comes from the view model; taps go back to
// it. Each row is one accessible item that reads region, name, latency and state.
Item {
    id: page
    objectName: "serversScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)

    ServersViewModel {
        id: vm
        objectName: "serversViewModel"
    }

    TechGridBackground { anchors.fill: parent }

    Column {
        id: top
        x: page.side
        y: Theme.pageTopMargin(page.width)
        width: page.width - 2 * page.side
        spacing: 12

        // Title and the speed-test button.
        Item {
            width: parent.width
            height: 40
            Text {
                objectName: "pageTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: "服务器列表"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(20)
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                id: speedButton
                objectName: "speedTestButton"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                height: 34
                width: speedRow.implicitWidth + 28
                radius: 17
                enabled: vm.speedButtonEnabled
                opacity: enabled || vm.speedTestRunning ? 1 : 0.5
                color: speedMouse.pressed ? "#3300E0FF" : "#1F00E0FF"
                border.color: activeFocus ? Theme.text : Theme.accent
                border.width: 1
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: vm.speedButtonText
                Accessible.onPressAction: if (enabled) vm.runSpeedTest()
                Keys.onReturnPressed: if (enabled) vm.runSpeedTest()
                Keys.onEnterPressed: if (enabled) vm.runSpeedTest()
                Keys.onSpacePressed: if (enabled) vm.runSpeedTest()
                Row {
                    id: speedRow
                    anchors.centerIn: parent
                    spacing: 6
                    ProgressRing {
                        visible: vm.speedTestRunning
                        running: vm.speedTestRunning
                        size: 14
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: vm.speedButtonText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                        font.weight: Font.DemiBold
                    }
                }
                MouseArea {
                    id: speedMouse
                    anchors.fill: parent
                    enabled: parent.enabled
                    cursorShape: Qt.PointingHandCursor
                    onClicked: vm.runSpeedTest()
                }
            }
        }

        // Non-members: the way to more nodes.
        Rectangle {
            objectName: "memberBar"
            visible: vm.showMemberBar
            width: parent.width
            height: 40
            radius: 12
            color: memberMouse.pressed ? "#4DFFB020" : "#33FFB020"
            border.color: activeFocus ? Theme.text : "#99FFB020"
            border.width: 1
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: memberText.text
            Accessible.onPressAction: vm.openSubscribe()
            Keys.onReturnPressed: vm.openSubscribe()
            Keys.onEnterPressed: vm.openSubscribe()
            Text {
                id: memberText
                anchors.centerIn: parent
                text: "开通会员查看更多节点"
                color: "#FFD27A"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                font.weight: Font.DemiBold
            }
            MouseArea { id: memberMouse; anchors.fill: parent; onClicked: vm.openSubscribe() }
        }

        // Search.
        Rectangle {
            width: parent.width
            height: 44
            radius: 12
            color: Theme.fieldFill
            border.color: search.activeFocus ? Theme.accent : Theme.fieldBorder
            border.width: search.activeFocus ? Theme.fieldFocusBorderWidth : 1
            TextInput {
                id: search
                objectName: "searchField"
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                          leftMargin: 14; rightMargin: 14 }
                activeFocusOnTab: true
                clip: true
                color: Theme.text
                selectionColor: "#6600E0FF"
                selectByMouse: true
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(15)
                Accessible.role: Accessible.EditableText
                Accessible.name: "搜索线路 / 地区"
                onTextEdited: vm.searchText = text
                Connections {
                    target: vm
                    // "清除筛选" empties the field too.
                    function onChanged() { if (vm.searchText === "" && search.text.trim() !== "") search.text = "" }
                }
            }
            Text {
                anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                visible: search.text === ""
                text: "搜索线路 / 地区"
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(15)
            }
        }

        // Region chips.
        Flickable {
            visible: vm.regionChips.length > 0
            width: parent.width
            height: 34
            contentWidth: chipRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: chipRow
                spacing: 8
                Repeater {
                    model: vm.regionChips
                    Rectangle {
                        id: chip
                        required property var modelData
                        readonly property bool selected: modelData.label === "全部"
                                                          ? vm.regionFilter === ""
                                                          : vm.regionFilter === modelData.label
                        height: 32
                        width: chipContent.implicitWidth + 24
                        radius: 16
                        color: selected ? "#3300E0FF" : "#14FFFFFF"
                        border.color: activeFocus ? Theme.text : (selected ? Theme.accent : Theme.fieldBorder)
                        border.width: 1
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData.label
                        Accessible.checkable: true
                        Accessible.checked: selected
                        Accessible.onPressAction: vm.selectRegion(modelData.label)
                        Keys.onReturnPressed: vm.selectRegion(modelData.label)
                        Keys.onEnterPressed: vm.selectRegion(modelData.label)
                        Keys.onSpacePressed: vm.selectRegion(modelData.label)
                        Row {
                            id: chipContent
                            anchors.centerIn: parent
                            spacing: 6
                            Image {
                                visible: chip.modelData.flagCode !== ""
                                source: visible ? "image://flag/" + chip.modelData.flagCode : ""
                                sourceSize: Qt.size(20, 15)
                                width: 20; height: 15
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: chip.modelData.label
                                color: chip.selected ? Theme.accent : Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSize(13)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: vm.selectRegion(chip.modelData.label) }
                    }
                }
            }
        }

        // The connection's word while it works on a node.
        Rectangle {
            objectName: "statusBanner"
            visible: vm.bannerText !== ""
            width: parent.width
            height: bannerText.implicitHeight + 16
            radius: 10
            readonly property color tone: vm.bannerLook === "network" ? "#FF4D5E"
                                        : vm.bannerLook === "recovery" ? "#FFB020"
                                        : vm.bannerLook === "sync" ? Theme.accent : "#8A93A6"
            color: Qt.rgba(tone.r, tone.g, tone.b, 0.16)
            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.6)
            border.width: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: vm.bannerText
            Text {
                id: bannerText
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                          leftMargin: 12; rightMargin: 12 }
                text: vm.bannerText
                color: Theme.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(13)
            }
        }
    }

    // --- the content ---
    Item {
        id: content
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom
                  topMargin: 12; leftMargin: page.side; rightMargin: page.side }

        // Loading with nothing to show yet.
        Column {
            objectName: "skeleton"
            visible: vm.showSkeleton
            width: parent.width
            spacing: 10
            Accessible.role: Accessible.StaticText
            Accessible.name: "正在加载节点"
            Repeater {
                model: 8
                ServerItemSkeleton { width: parent.width }
            }
        }

        // A failed load.
        Column {
            visible: !vm.showSkeleton && vm.errorMessage !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            width: parent.width
            spacing: 16
            Text {
                objectName: "errorText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: vm.errorMessage
                color: "#FFB3BA"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            NeonButton {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "重试"
                action: () => vm.retry()
            }
        }

        // Nothing visible.
        Column {
            visible: !vm.showSkeleton && vm.errorMessage === "" && vm.visibleCount === 0
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            width: parent.width
            spacing: 16
            Text {
                objectName: "emptyText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: vm.emptyText
                color: Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(15)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            NeonButton {
                visible: vm.showClearFilters
                anchors.horizontalCenter: parent.horizontalCenter
                text: "清除筛选"
                action: () => { search.text = ""; vm.clearFilters() }
            }
        }

        ListView {
            id: list
            objectName: "serverList"
            visible: !vm.showSkeleton && vm.errorMessage === "" && vm.visibleCount > 0
            anchors.fill: parent
            clip: true
            model: vm.nodes
            spacing: 8
            reuseItems: true
            cacheBuffer: 400
            boundsBehavior: Flickable.DragOverBounds
            // Pulled down past the top: a forced reload.
            onDragEnded: if (contentY < originY - 72) vm.pullToRefresh()

            header: Item {
                width: list.width
                height: 36
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Text {
                        text: "全部节点"
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(15)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "nodeCount"
                        anchors.verticalCenter: parent.verticalCenter
                        text: vm.visibleCount + " 个节点"
                        color: Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            section.property: "region"
            section.delegate: Item {
                required property string section
                width: list.width
                height: 34
                Row {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter; verticalCenterOffset: 2 }
                    spacing: 8
                    Image {
                        readonly property string code: vm.flagCodeOf(parent.parent.section)
                        visible: code !== ""
                        source: visible ? "image://flag/" + code : ""
                        sourceSize: Qt.size(24, 18)
                        width: 24; height: 18
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: parent.parent.section
                        color: Theme.textDim
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            delegate: Rectangle {
                id: row
                required property string nodeId
                required property string name
                required property string flagCode
                required property var tags
                required property string moreTags
                required property string latencyText
                required property string statusText
                required property bool statusIsError
                required property string mark
                required property bool highlighted
                required property string accessibleName
                width: list.width
                height: 60
                radius: 14
                color: highlighted ? "#1F00E0FF" : "#B30E121B"
                border.color: activeFocus ? Theme.text : (highlighted ? "#9900E0FF" : Theme.panelBorder)
                border.width: activeFocus ? 2 : 1
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: accessibleName
                Accessible.onPressAction: vm.tapNode(nodeId)
                Keys.onReturnPressed: vm.tapNode(nodeId)
                Keys.onEnterPressed: vm.tapNode(nodeId)
                Keys.onSpacePressed: vm.tapNode(nodeId)
                // Keyboard focus moving down the list keeps the row in view.
                onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
                required property int index

                Image {
                    id: flag
                    anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                    visible: row.flagCode !== ""
                    source: visible ? "image://flag/" + row.flagCode : ""
                    sourceSize: Qt.size(28, 21)
                    width: 28; height: 21
                }
                Column {
                    anchors { left: flag.visible ? flag.right : parent.left; leftMargin: flag.visible ? 10 : 14
                              right: markBox.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 4
                    Text {
                        width: parent.width
                        text: row.name
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(15)
                    }
                    Row {
                        visible: row.tags.length > 0
                        spacing: 4
                        Repeater {
                            model: row.tags
                            Rectangle {
                                required property string modelData
                                height: 18
                                width: tagText.implicitWidth + 10
                                radius: 9
                                color: "#14FFFFFF"
                                Text {
                                    id: tagText
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    color: Theme.textDim
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontSize(11)
                                }
                            }
                        }
                        Text {
                            visible: row.moreTags !== ""
                            text: row.moreTags
                            color: Theme.textDim
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSize(11)
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                // Connected: a check; any other word of the connection: a small ring.
                Item {
                    id: markBox
                    anchors { right: trailing.left; rightMargin: row.mark !== "" ? 6 : 0
                              verticalCenter: parent.verticalCenter }
                    width: row.mark !== "" ? 18 : 0
                    height: 18
                    Icon { anchors.centerIn: parent; visible: row.mark === "check"; name: "check"
                           color: Theme.accent; size: 18 }
                    ProgressRing { anchors.centerIn: parent; visible: row.mark === "progress"
                                   running: visible; size: 16 }
                }
                Text {
                    id: trailing
                    anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                    width: Math.min(implicitWidth, row.width * 0.42)
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    text: row.statusText !== "" ? row.statusText : row.latencyText
                    color: row.statusText === "" ? (row.latencyText === "--ms" ? Theme.textDim : Theme.accent)
                           : (row.statusIsError ? "#FF6B7A" : "#FFD27A")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(13)
                    font.weight: Font.DemiBold
                }
                MouseArea { anchors.fill: parent; onClicked: vm.tapNode(row.nodeId) }
            }
        }
    }
}
