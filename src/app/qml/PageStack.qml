import QtQuick
import Corvane.App

// Draws one navigation stack: every page stays built, only the top one is shown. Each screen
// declares routeTitle, routePath, routeArguments and routeCanPop, which it is built with.
Item {
    id: stack
    property var pages

    Repeater {
        model: stack.pages
        delegate: Item {
            id: page
            required property int index
            required property string path
            required property string pageTitle
            required property string pageSource
            required property var pageArguments
            objectName: "page:" + path
            width: stack.width
            height: stack.height
            visible: index === stack.pages.count - 1

            Loader {
                id: loader
                anchors.fill: parent
                Component.onCompleted: setSource(page.pageSource, {
                    "routeTitle": page.pageTitle,
                    "routePath": page.path,
                    "routeArguments": page.pageArguments,
                    "routeCanPop": page.index > 0
                })
            }
        }
    }
}
