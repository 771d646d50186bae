import QtQuick

// Decorative background: a regular dot pattern. Drawn once, then at rest.
Canvas {
    property real spacing: 24
    property real dotSize: 1.5
    property color dotColor: "#1A00F2FF"
    renderStrategy: Canvas.Immediate
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = dotColor
        for (let y = spacing / 2; y < height; y += spacing)
            for (let x = spacing / 2; x < width; x += spacing)
                ctx.fillRect(x - dotSize / 2, y - dotSize / 2, dotSize, dotSize)
    }
}
