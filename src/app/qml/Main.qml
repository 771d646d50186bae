import QtQuick
import QtQuick.Window

// The one client window. The C++ side sizes, centres and shows it, then points `rootSource`
// at the screen to show.
Window {
    id: window
    objectName: "mainWindow"
    visible: false
    title: "Corvane"
    color: "#0b1020"

    property url rootSource: ""

    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        source: window.rootSource
    }
}
