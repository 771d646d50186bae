import QtQuick
import Corvane.Widgets

// A section's small heading.
Text {
    color: Theme.textDim
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize(13)
    font.weight: Font.DemiBold
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
