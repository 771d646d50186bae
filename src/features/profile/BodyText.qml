import QtQuick
import Corvane.Widgets

// A paragraph a person reads (exposed to assistive technology).
Text {
    width: parent ? parent.width : 300
    wrapMode: Text.Wrap
    color: Theme.textDim
    lineHeight: 1.25
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize(14)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
