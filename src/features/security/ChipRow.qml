import QtQuick
import Corvane.Widgets

// Pill-shaped choices, one of them selected; a tap asks for that value.
Row {
    id: chips
    // [{ label, value }]
    property var options: []
    property string selected
    property string namePrefix: "chip_"
    signal picked(string value)
    spacing: 10

    Repeater {
        model: chips.options
        delegate: Rectangle {
            id: chip
            required property var modelData
            readonly property bool isSelected: chips.selected === modelData.value
            objectName: chips.namePrefix + modelData.value
            width: (chips.width - chips.spacing * (chips.options.length - 1)) / chips.options.length
            height: 40
            radius: height / 2
            scale: mouse.pressed ? 0.96 : 1
            color: isSelected ? "#3300E0FF" : (mouse.containsMouse ? "#1FFFFFFF" : "#14FFFFFF")
            border.color: activeFocus ? Theme.text : (isSelected ? Theme.accent : Theme.fieldBorder)
            border.width: activeFocus ? 2 : 1
            activeFocusOnTab: true
            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: isSelected
            Accessible.onPressAction: chips.picked(modelData.value)
            Keys.onReturnPressed: chips.picked(modelData.value)
            Keys.onEnterPressed: chips.picked(modelData.value)
            Keys.onSpacePressed: chips.picked(modelData.value)
            Behavior on scale { NumberAnimation { duration: 80 } }
            Text {
                anchors.centerIn: parent
                text: chip.modelData.label
                color: chip.isSelected ? Theme.accent : Theme.textDim
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSize(14)
                font.weight: chip.isSelected ? Font.DemiBold : Font.Normal
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: chips.picked(chip.modelData.value)
            }
        }
    }
}
