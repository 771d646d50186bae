import QtQuick

// The centred content column: the available width up to 900 (at least 400), 448 when wider.
Item {
    id: container
    default property alias content: column.data
    readonly property real columnWidth: width > 900 ? 448 : Math.max(width, 400)
    readonly property bool compact: width < Theme.compactBreakpoint
    Item {
        id: column
        objectName: "contentColumn"
        width: container.columnWidth
        height: container.height
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
