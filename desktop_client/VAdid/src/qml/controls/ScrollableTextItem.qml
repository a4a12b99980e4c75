import QtQuick 2.15

// A long text (the licence notice, for example) in a flickable with the program's scroll
// bar. The text is shown as it is, never as markup.
Rectangle {
    id: root

    property string text
    readonly property alias flickable: flickable
    readonly property alias m_scrollbar: scrollBar
    readonly property alias textItem: textItem

    color: design.f_03

    Flickable {
        id: flickable
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width - layout.pixelPos(19)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: textItem.height + 2 * layout.gridItemSize / 2

        Text {
            id: textItem
            x: layout.gridItemSize / 2
            y: layout.gridItemSize / 2
            width: flickable.width - layout.gridItemSize
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.text
            font.family: design.fontFamily
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
    }
    ScrollBarDecorated {
        id: scrollBar
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
    }
    ScrollBinding {
        flickable: flickable
        bar: scrollBar
    }
}
