import QtQuick
import Corvane.Widgets

// The logo, "Corvane" and "Private & Secure", in one of three sizes (tighter on low windows).
Column {
    id: brand
    // 0: roomy, 1: tighter (under 780 high), 2: tightest (under 680 high).
    property int tightness: 0
    spacing: tightness === 0 ? 10 : 6

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/assets/logo.png"
        width: [84, 64, 48][brand.tightness]
        height: width
        sourceSize.width: 256
        smooth: true
        Accessible.role: Accessible.Graphic
        Accessible.name: "Corvane 标志"
    }
    MetallicGlowText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Corvane"
        pixelSize: [34, 30, 26][brand.tightness]
        Accessible.role: Accessible.Heading
        Accessible.name: "Corvane"
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Private & Secure"
        color: Theme.textDim
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSize(13)
        font.letterSpacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
