import QtQuick
import Corvane.Widgets

// The saved accounts under the login e-mail field: a row per account, at most 200 high.
Rectangle {
    id: list
    property var accounts: []
    signal picked(int index)
    signal removed(int index)

    objectName: "accountList"
    implicitHeight: Math.min(200, view.contentHeight + 8)
    radius: 12
    color: "#F20E121B"
    border.color: Theme.panelBorder
    Accessible.role: Accessible.List
    Accessible.name: "已保存的账号"

    ListView {
        id: view
        anchors { fill: parent; margins: 4 }
        clip: true
        model: list.accounts
        boundsBehavior: Flickable.StopAtBounds
        delegate: Item {
            id: row
            required property int index
            required property string modelData
            objectName: "accountRow"
            width: view.width
            height: 44
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: rowMouse.containsMouse || rowFocus.activeFocus ? "#14FFFFFF" : "transparent"
            }
            Item {
                id: rowFocus
                anchors { left: parent.left; right: remove.left; top: parent.top; bottom: parent.bottom }
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: row.modelData
                Accessible.onPressAction: list.picked(row.index)
                Keys.onReturnPressed: list.picked(row.index)
                Keys.onSpacePressed: list.picked(row.index)
                Text {
                    anchors { left: parent.left; right: parent.right; leftMargin: 12
                              verticalCenter: parent.verticalCenter }
                    text: row.modelData
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSize(14)
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: list.picked(row.index)
                }
            }
            IconButton {
                id: remove
                objectName: "removeAccount"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                icon: "delete"
                name: "删除账号 " + row.modelData
                onClicked: list.removed(row.index)
            }
        }
    }
}
