import QtQuick

// The splash route: the placeholder splash, turning while the guard restores the session.
Splash {
    objectName: "splashScreen"
    property string routeTitle
    property string routePath
    property var routeArguments: ({})
    property bool routeCanPop: false
    busy: true
}
