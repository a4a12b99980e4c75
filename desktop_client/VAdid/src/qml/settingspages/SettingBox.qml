import QtQuick 2.15
import QtQuick.Controls 1.4
import design 1.0

// A box with one check box that shows a setting. A click asks for the change; the box then
// shows whatever the setting holds, so it always follows the setting. A disabled box is
// covered.
Rectangle {
    id: box

    property alias text: checkBox.text
    property bool value: false
    readonly property alias checkBox: checkBox

    signal changeRequested(bool checked)

    height: layout.sizeFromGridCount(2)
    color: design.f_03

    onValueChanged: checkBox.checked = value
    Component.onCompleted: checkBox.checked = value

    CheckBox {
        id: checkBox
        objectName: box.objectName + "CheckBox"
        x: layout.gridItemSize / 2
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - layout.gridItemSize
        style: CustomCheckBoxStyle {}
        onClicked: {
            box.changeRequested(checked)
            checked = box.value
        }
    }
    Rectangle {
        objectName: box.objectName + "Cover"
        anchors.fill: parent
        visible: !box.enabled
        color: design.f_14
    }
}
