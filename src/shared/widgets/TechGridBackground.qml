import QtQuick

// Decorative background: a grid of thin lines at a fixed spacing. One-pixel rectangles rather
// than a canvas: a canvas keeps a window-sized image (about 2 MB at 520×900) for a few lines.
Item {
    id: grid
    property real spacing: 32
    property color lineColor: "#0F00E0FF"
    clip: true

    Repeater {
        model: grid.spacing > 0 ? Math.ceil(grid.width / grid.spacing) : 0
        Rectangle {
            required property int index
            x: index * grid.spacing
            width: 1
            height: grid.height
            color: grid.lineColor
        }
    }
    Repeater {
        model: grid.spacing > 0 ? Math.ceil(grid.height / grid.spacing) : 0
        Rectangle {
            required property int index
            y: index * grid.spacing
            width: grid.width
            height: 1
            color: grid.lineColor
        }
    }
}
