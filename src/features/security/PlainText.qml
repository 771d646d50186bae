import QtQuick
import Corvane.Widgets

// A text a person reads on this page, exposed to assistive technology with its own words.
Text {
    property bool dim: true
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    color: dim ? Theme.textDim : Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize(13)
    lineHeight: 1.15
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
