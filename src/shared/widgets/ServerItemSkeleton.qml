import QtQuick

// A loading stand-in for one server row: flag, name and latency.
GlassPanel {
    implicitHeight: 64
    cornerRadius: 14
    Row {
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 14
        SkeletonBar { width: 32; height: 24; radius: 4 }
        Column {
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            SkeletonBar { width: 140; height: 12 }
            SkeletonBar { width: 80; height: 10 }
        }
    }
    SkeletonBar {
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        width: 48; height: 12
    }
}
