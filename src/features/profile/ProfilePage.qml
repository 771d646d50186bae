import QtQuick
import Corvane.Widgets
import Corvane.Features.Auth

// The frame of the profile screens: the grid background, a header with the back arrow (when
// the page can go back) and the title, and a scrolling content column. Pulling the content down
// asks for a reload.
Item {
    id: page
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    // The title shown (the screen's own wording).
    property string title: routeTitle
    property bool showBack: routeCanPop
    readonly property bool compact: width < Theme.compactBreakpoint
    readonly property real side: Theme.pageSideMargin(width)
    readonly property real contentWidth: Math.min(width - 2 * side, 560)
    default property alias content: column.data
    property alias flickable: flick
    // Overlays above the content (dialogs, notices).
    property alias overlays: overlayLayer.data
    signal back()
    signal pulled()

    TechGridBackground { anchors.fill: parent }

    Item {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top
                  topMargin: Theme.pageTopMargin(page.width) - 8
                  leftMargin: page.side - 8; rightMargin: page.side - 8 }
        height: 48
        IconButton {
            objectName: "backButton"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            visible: page.showBack
            width: 44; height: 44
            icon: "back"
            iconSize: 22
            color: Theme.text
            name: "返回"
            onClicked: page.back()
        }
        Text {
            objectName: "pageTitle"
            anchors.centerIn: parent
            text: page.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSize(18)
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: flick
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        onDragEnded: if (contentY < -64) page.pulled()

        Column {
            id: column
            x: (flick.width - width) / 2
            y: 12
            width: page.contentWidth
            spacing: page.compact ? 12 : 16
        }
    }

    Item {
        id: overlayLayer
        anchors.fill: parent
    }
}
