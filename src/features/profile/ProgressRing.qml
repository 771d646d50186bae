import QtQuick
import Corvane.Widgets

// A turning ring of dots while something loads; still when not running.
Item {
    id: ring
    property bool running: true
    width: 32; height: 32
    Repeater {
        model: 8
        Rectangle {
            required property int index
            width: 5; height: 5; radius: 2.5
            color: Theme.accent
            opacity: 0.25 + 0.75 * index / 7
            x: ring.width / 2 - 2.5 + 12 * Math.cos(index * Math.PI / 4)
            y: ring.height / 2 - 2.5 + 12 * Math.sin(index * Math.PI / 4)
        }
    }
    RotationAnimation on rotation {
        running: ring.running && ring.visible
        from: 0; to: 360; duration: 1000; loops: Animation.Infinite
    }
}
