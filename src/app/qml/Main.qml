import QtQuick
import QtQuick.Window
import Corvane.App

// The one client window. The C++ side sizes, centres and shows it, says when start-up work is
// in progress (`busy`) and when the first frame is on screen, and points `rootSource` at the
// screen to show. The splash is drawn in place; the routed screen loads only after the first
// frame, so nothing it needs (Qt Quick Controls, images) delays that frame.
Window {
    id: window
    objectName: "mainWindow"
    visible: false
    title: "Corvane"
    color: "#0b1020"

    property url rootSource: ""
    property bool busy: true
    property bool firstFrameShown: false
    property bool reduceMotion: false

    Binding {
        target: Visuals
        property: "reduceMotion"
        value: window.reduceMotion
    }

    Splash {
        anchors.fill: parent
        busy: window.busy
        visible: rootLoader.status !== Loader.Ready
    }

    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        asynchronous: true
        active: window.firstFrameShown && window.rootSource.toString() !== ""
        source: window.rootSource
    }
}
