pragma Singleton
import QtQuick

// The one dark theme: colours, the font family and the clamped text scale every screen uses.
QtObject {
    readonly property color background: "#040508"
    readonly property color accent: "#00E0FF"
    readonly property color secondary: "#00F2FF"
    readonly property color text: "#FFFFFF"
    readonly property color textDim: "#8A93A6"
    readonly property color panel: "#0E121B"
    readonly property color panelBorder: "#1FFFFFFF"
    // Filled text fields: a light translucent fill, a faint border, 2 px of accent when focused.
    readonly property color fieldFill: "#14FFFFFF"
    readonly property color fieldBorder: "#24FFFFFF"
    readonly property int fieldFocusBorderWidth: 2
    // Elevated buttons: accent with black text.
    readonly property color buttonText: "#000000"
    // "NotoSansSC": the packaged Noto Sans CJK SC.
    readonly property string fontFamily: "Noto Sans CJK SC"
    // The desktop's text scale, clamped to 0.9–1.4 (set by the app root).
    property real textScale: 1.0
    readonly property int compactBreakpoint: 450

    function fontSize(px) { return Math.round(px * textScale) }
    function pageSideMargin(width) { return width < compactBreakpoint ? 16 : 24 }
    function pageTopMargin(width) { return width < compactBreakpoint ? 16 : 24 }
}
