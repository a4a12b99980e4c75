import QtQuick 2.15

// A navigation icon of one cell.
Rectangle {
    id: menuIcon

    property string icon
    property bool active: false
    property bool mouseOverEffect: true
    readonly property bool hovered: mouseArea.containsMouse

    signal pressed()

    width: layout.gridItemSize
    height: layout.gridItemSize
    color: mouseArea.pressed || active ? design.f_03 : hovered ? design.f_08 : "transparent"

    Image {
        x: layout.iconMargin
        y: layout.iconMargin
        width: layout.gridItemSize * 0.7
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(menuIcon.icon
                                + (menuIcon.enabled && (menuIcon.active
                                   || (menuIcon.hovered && menuIcon.mouseOverEffect)) ? "_aktiv" : ""),
                                layout.highResDisplay)
    }
    Rectangle {
        anchors.fill: parent
        visible: !menuIcon.enabled
        color: design.f_14
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onPressed: menuIcon.pressed()
    }
}
