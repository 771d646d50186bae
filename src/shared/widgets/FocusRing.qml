import QtQuick

// The keyboard focus mark: a thin accent outline drawn over a control while it has the focus
// from the keyboard, so Tab shows where Enter will go.
Rectangle {
    property bool shown: false
    visible: shown
    color: "transparent"
    radius: 10
    border.color: Theme.accent
    border.width: 1
}
