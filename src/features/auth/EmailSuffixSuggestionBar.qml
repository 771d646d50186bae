import QtQuick
import Corvane.App
import Corvane.Widgets
import Corvane.Features.Auth

// The e-mail suffix chips under an e-mail field; takes no space without suggestions.
Item {
    id: bar
    objectName: "emailSuffixSuggestionBar"
    property string text
    property bool followsFocus: false
    property bool fieldFocused: false
    // Called with the completed address after a chip is taken.
    signal taken(string address)

    EmailSuffixSuggestions {
        id: suggestionModel
        text: bar.text
        followsFocus: bar.followsFocus
        fieldFocused: bar.fieldFocused
        onSuggestionsChanged: if (!Visuals.reduceMotion) fade.restart()
    }

    implicitHeight: suggestionModel.suggestions.length > 0 ? 34 : 0
    visible: implicitHeight > 0
    clip: true

    NumberAnimation { id: fade; target: chips; property: "opacity"; from: 0.3; to: 1; duration: 120 }

    Flickable {
        id: chips
        anchors.fill: parent
        contentWidth: row.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        Row {
            id: row
            spacing: 8
            Repeater {
                model: suggestionModel.suggestions
                delegate: Rectangle {
                    id: chip
                    required property string modelData
                    objectName: "suffixChip"
                    width: label.implicitWidth + 20
                    height: 30
                    radius: 15
                    color: chipMouse.pressed ? "#3300E0FF" : "#1A00E0FF"
                    border.color: activeFocus ? Theme.accent : "#4D00E0FF"
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    Accessible.onPressAction: chip.take()
                    Keys.onReturnPressed: chip.take()
                    Keys.onSpacePressed: chip.take()
                    function take() {
                        const address = suggestionModel.take(modelData)
                        if (address !== "") bar.taken(address)
                    }
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: chip.modelData
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSize(13)
                    }
                    MouseArea { id: chipMouse; anchors.fill: parent; onClicked: chip.take() }
                }
            }
        }
    }
}
