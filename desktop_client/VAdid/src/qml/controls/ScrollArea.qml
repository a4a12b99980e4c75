import QtQuick 2.15

// A flickable area that loads a component, with the program's scroll bar at the right.
Item {
    id: root

    property alias sourceComponent: loader.sourceComponent
    readonly property alias item: loader.item
    property bool showScrollBar: true
    readonly property alias flickable: flickable
    readonly property alias m_scrollbar: scrollBar

    Flickable {
        id: flickable
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width - (root.showScrollBar ? layout.pixelPos(19) : 0)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: loader.item ? loader.item.height : 0

        Loader {
            id: loader
            width: flickable.width
        }
    }
    ScrollBarDecorated {
        id: scrollBar
        visible: root.showScrollBar
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
    }
    ScrollBinding {
        flickable: flickable
        bar: scrollBar
    }
}
