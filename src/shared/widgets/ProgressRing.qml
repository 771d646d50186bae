import QtQuick

// A small ring with a bright arc that turns while `running` and seen; reduced motion keeps it
// still (the arc alone still says "busy").
Item {
    id: ring
    property bool running: true
    property color color: Theme.accent
    property real size: 16
    property real lineWidth: 2
    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(width, height) / 2 - ring.lineWidth
            ctx.lineWidth = ring.lineWidth
            ctx.strokeStyle = Qt.rgba(ring.color.r, ring.color.g, ring.color.b, 0.25)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = ring.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI / 3)
            ctx.stroke()
        }
        RotationAnimation on rotation {
            running: ring.running && ring.visible && ring.Window.window !== null
                     && ring.Window.window.visible
            from: 0; to: 360; duration: 900; loops: Animation.Infinite
        }
    }
    onColorChanged: canvas.requestPaint()
}
