import QtQuick 2.15

// A list view with the program's scroll bar at its right edge. It keeps the current item in
// view, takes the focus while visible and starts at the first row.
Item {
    id: root

    property alias model: listView.model
    property alias delegate: listView.delegate
    property alias index: listView.currentIndex
    readonly property alias currentItem: listView.currentItem
    readonly property alias view: listView
    readonly property alias m_scrollbar: scrollBar
    property real scrollBarWidth: layout.scrollBarWidth

    focus: visible
    onVisibleChanged: if (visible) listView.forceActiveFocus()

    ListView {
        id: listView
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: separator.left
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds
        highlightFollowsCurrentItem: false
        onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0
        onCurrentIndexChanged: root.keepCurrentItemVisible()
    }
    Rectangle {
        id: separator
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: scrollBar.left
        width: layout.gridSpacing
        color: design.colorBackground
    }
    ScrollBarDecorated {
        id: scrollBar
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: root.scrollBarWidth
    }
    ScrollBinding {
        flickable: listView
        bar: scrollBar
    }

    function keepCurrentItemVisible() {
        var item = listView.currentItem
        if (!item || listView.contentHeight <= listView.height)
            return
        if (item.y < listView.contentY)
            listView.contentY = item.y
        else if (item.y + item.height > listView.contentY + listView.height)
            listView.contentY = Math.min(item.y + item.height - listView.height,
                                         listView.originY + listView.contentHeight - listView.height)
    }
}
