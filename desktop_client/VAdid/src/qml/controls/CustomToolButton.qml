import QtQuick 2.15

// A square tool button of one cell with an icon that shows its active state while active
// or hovered (hovering counts only where the interface reacts to it).
Item {
    id: button

    property string icon
    property string iconActivePostfix: "_aktiv"
    property bool active: false
    readonly property bool hovered: mouseArea.containsMouse

    signal clicked()

    width: layout.gridItemSize
    height: layout.gridItemSize

    Image {
        anchors.centerIn: parent
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(button.icon
                                + (button.active || button.hovered ? button.iconActivePostfix : ""),
                                layout.highResDisplay)
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: uiState.enableHover
        onClicked: button.clicked()
    }
}
