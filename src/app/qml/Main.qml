import QtQuick
import QtQuick.Window
import Corvane.App

// The one client window. The C++ side sizes, centres and shows it, says when start-up work is
// in progress (`busy`), when the first frame is on screen and when the first layout has settled
// (`layoutReady`), and points `rootSource` at the screen to show. The splash is drawn in place;
// the routed screen loads only after the first frame, so nothing it needs (Qt Quick Controls,
// images) delays that frame, and fades in (150 ms) once the layout is ready.
Window {
    id: window
    objectName: "mainWindow"
    visible: false
    title: "Corvane"
    color: "#040508"

    property url rootSource: ""
    property bool busy: true
    property bool firstFrameShown: false
    property bool reduceMotion: false
    property bool layoutReady: false
    // The routed content is on screen: the tray and the close button navigate only then.
    readonly property bool routedContentShown: layoutReady && rootLoader.status === Loader.Ready

    Binding {
        target: Visuals
        property: "reduceMotion"
        value: window.reduceMotion
    }

    Splash {
        anchors.fill: parent
        busy: window.busy
        visible: rootLoader.opacity < 1
    }

    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        asynchronous: true
        active: window.firstFrameShown && window.rootSource.toString() !== ""
        source: window.rootSource
        opacity: window.routedContentShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: !Visuals.reduceMotion
            NumberAnimation { objectName: "routedContentFade"; duration: 150 }
        }
    }
}
