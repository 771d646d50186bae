import QtQuick

// A loading stand-in for one plan card: name, price and a line of detail.
GlassPanel {
    implicitHeight: 120
    Column {
        anchors { fill: parent; margins: 18 }
        spacing: 12
        SkeletonBar { width: parent.width * 0.4; height: 16 }
        SkeletonBar { width: parent.width * 0.6; height: 26 }
        SkeletonBar { width: parent.width * 0.8; height: 10 }
    }
}
