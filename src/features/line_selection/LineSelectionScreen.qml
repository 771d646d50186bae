import QtQuick
import Corvane.Widgets

// Laid out in the next step; for now the routed title.
Item {
    id: page
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    Text {
        objectName: "pageTitle"
        anchors.centerIn: parent
        text: page.routeTitle
        color: Theme.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
