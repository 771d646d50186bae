import QtQuick
import QtQuick.Shapes

// A coloured disc with a wide soft glow, placed behind content.
Item {
    id: orb
    property color color: Theme.accent
    property real diameter: 160
    // How far the glow reaches beyond the disc, as a share of the diameter.
    property real glow: 0.8
    width: diameter * (1 + glow)
    height: width

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: orb.width / 2; centerY: orb.height / 2
                centerRadius: orb.width / 2
                focalX: centerX; focalY: centerY
                GradientStop { position: 0.0; color: Qt.rgba(orb.color.r, orb.color.g, orb.color.b, 0.55) }
                GradientStop { position: 0.5 / (1 + orb.glow); color: Qt.rgba(orb.color.r, orb.color.g, orb.color.b, 0.25) }
                GradientStop { position: 1.0; color: Qt.rgba(orb.color.r, orb.color.g, orb.color.b, 0.0) }
            }
            PathAngleArc {
                centerX: orb.width / 2; centerY: orb.height / 2
                radiusX: orb.width / 2; radiusY: orb.height / 2
                startAngle: 0; sweepAngle: 360
            }
        }
    }
}
