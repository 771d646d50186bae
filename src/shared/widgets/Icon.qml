import QtQuick
import QtQuick.Shapes

// A line icon of our own drawing, on a 24 × 24 grid, in any colour and size.
Item {
    id: icon
    property string name
    property color color: Theme.text
    property real size: 24
    // An SVG path on the same grid, for icons a screen brings along; beats `name`.
    property string path
    width: size
    height: size

    readonly property var paths: ({
        "shield": "M12 2 L4 5 V11 C4 16 7.4 20.5 12 22 C16.6 20.5 20 16 20 11 V5 Z M13 6.5 L9.5 12.5 H12.2 L11 17.5 L14.8 11 H12 Z",
        "power": "M12 3 V12 M7 5.8 A8 8 0 1 0 17 5.8",
        "check": "M5 12.5 L10 17.5 L19 7",
        "globe": "M12 2 A10 10 0 1 0 12 22 A10 10 0 1 0 12 2 Z M2 12 H22 M12 2 C15.5 5 15.5 19 12 22 M12 2 C8.5 5 8.5 19 12 22",
        "route": "M6 17.5 A2.5 2.5 0 1 0 6 22.5 A2.5 2.5 0 1 0 6 17.5 Z M18 1.5 A2.5 2.5 0 1 0 18 6.5 A2.5 2.5 0 1 0 18 1.5 Z M6 17.5 V14 C6 11 8 10 12 10 C16 10 18 9 18 6.5",
        "security": "M12 2 L4 5 V11 C4 16 7.4 20.5 12 22 C16.6 20.5 20 16 20 11 V5 Z M8.5 12 L11 14.5 L15.5 9.5",
        "account": "M12 2 A10 10 0 1 0 12 22 A10 10 0 1 0 12 2 Z M12 6 A3.5 3.5 0 1 0 12 13 A3.5 3.5 0 1 0 12 6 Z M5.5 18.5 C7.5 15.5 16.5 15.5 18.5 18.5",
        "check_circle": "M12 2 A10 10 0 1 0 12 22 A10 10 0 1 0 12 2 Z M7.5 12 L10.5 15 L16.5 9",
        "back": "M15 5 L8 12 L15 19"
    })

    Shape {
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: icon.color
            strokeWidth: 1.8
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path !== "" ? icon.path : (icon.paths[icon.name] || "") }
        }
    }
}
