import QtQuick

// Decorative background: a grid of thin lines at a fixed spacing. Drawn once, then at rest.
Canvas {
    id: grid
    property real spacing: 32
    property color lineColor: "#0F00E0FF"
    renderStrategy: Canvas.Immediate
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = lineColor
        ctx.lineWidth = 1
        ctx.beginPath()
        for (let x = 0.5; x < width; x += spacing) { ctx.moveTo(x, 0); ctx.lineTo(x, height) }
        for (let y = 0.5; y < height; y += spacing) { ctx.moveTo(0, y); ctx.lineTo(width, y) }
        ctx.stroke()
    }
}
