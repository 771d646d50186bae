import QtQuick
import Corvane.Widgets

// A legal text: introductory paragraphs, then sections of a heading, paragraphs and bullet
// items ("• "), and a closing line.
Column {
    id: legal
    // Paragraphs before the first section.
    property var intro: []
    // [{heading, paragraphs: [...], bullets: [...], after: [...]}]
    property var sections: []
    property string closing
    width: parent ? parent.width : 300
    spacing: 14

    Repeater {
        model: legal.intro
        BodyText { required property string modelData; text: modelData; color: Theme.text }
    }
    Repeater {
        model: legal.sections
        delegate: GlassPanel {
            id: section
            required property var modelData
            required property int index
            width: legal.width
            height: sectionColumn.implicitHeight + 32
            Column {
                id: sectionColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 8
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: section.modelData.heading
                    color: Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(16)
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: section.modelData.paragraphs || []
                    BodyText { required property string modelData; text: modelData }
                }
                Repeater {
                    model: section.modelData.bullets || []
                    BodyText { required property string modelData; text: "• " + modelData; leftPadding: 4 }
                }
                Repeater {
                    model: section.modelData.after || []
                    BodyText { required property string modelData; text: modelData }
                }
            }
        }
    }
    BodyText {
        text: legal.closing
        horizontalAlignment: Text.AlignRight
        font.pixelSize: Theme.fontSize(12)
    }
}
