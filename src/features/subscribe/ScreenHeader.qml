import QtQuick
import Corvane.Widgets

// The purchase screens' header: a back arrow that closes the screen and the title.
Item {
    id: header
    property string title
    // Called by the back arrow.
    property var onBack: null
    property real sideMargin: 24
    height: 44

    Item {
        id: back
        objectName: "backButton"
        x: header.sideMargin - 8
        width: 44; height: 44
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "返回"
        Accessible.onPressAction: header.goBack()
        Keys.onReturnPressed: header.goBack()
        Keys.onEnterPressed: header.goBack()
        Keys.onSpacePressed: header.goBack()
        Icon { anchors.centerIn: parent; name: "back"; color: Theme.text; size: 22 }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: header.goBack() }
        FocusRing { anchors.fill: parent; shown: back.activeFocus }
    }
    Text {
        objectName: "pageTitle"
        anchors.centerIn: parent
        text: header.title
        Accessible.role: Accessible.Heading
        Accessible.name: text
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(18)
        font.weight: Font.DemiBold
    }

    function goBack() {
        if (header.onBack) header.onBack()
    }
}
