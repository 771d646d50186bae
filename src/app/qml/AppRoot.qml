import QtQuick
import Corvane.App
import Corvane.Widgets

// The app root's content: the routed pages (the shell is one of them), the top toasts and the
// close dialog. Until the guard has placed the first page the splash stays.
Item {
    id: root
    objectName: "appRoot"

    Binding { target: Theme; property: "textScale"; value: VpnClientApp.textScale }

    Rectangle { anchors.fill: parent; color: Theme.background }

    PageStack {
        id: rootStack
        objectName: "rootStack"
        anchors.fill: parent
        pages: VpnClientApp.router.pages
    }

    // The membership success card, above every routed page.
    Loader {
        objectName: "successOverlayLoader"
        anchors.fill: parent
        active: VpnClientApp.router.pages.count > 0
        source: "qrc:/Corvane/Features/Subscribe/SubscriptionSuccessOverlay.qml"
    }

    SplashScreen {
        anchors.fill: parent
        visible: VpnClientApp.router.pages.count === 0
    }

    TopToastLayer {
        anchors.fill: parent
        toasts: VpnClientApp.toasts
    }

    CloseDialog {
        anchors.fill: parent
        desktop: VpnClientApp.desktop
    }
}
