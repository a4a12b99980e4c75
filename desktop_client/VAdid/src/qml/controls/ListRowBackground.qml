import QtQuick 2.15

// Background of a list row: pressed, hovered or plain, with a separator of one gap at the
// bottom and a cover while the row is disabled.
Rectangle {
    property bool pressed: false
    property bool hovered: false
    property bool disabled: false

    anchors.fill: parent
    color: pressed ? design.f_01 : hovered ? design.f_08 : design.f_03

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: layout.gridSpacing
        color: design.colorBackground
    }
    Rectangle {
        anchors.fill: parent
        visible: parent.disabled
        color: design.f_14
        z: 2
    }
}
