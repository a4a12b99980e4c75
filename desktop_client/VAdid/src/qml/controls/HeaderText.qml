import QtQuick 2.15
import design 1.0

// A header bar of one cell.
Rectangle {
    property alias text: label.text

    height: layout.gridItemSize
    color: design.darkColor

    NativeRenderedText {
        id: label
        x: layout.gridItemSize / 2
        y: layout.pixelPos(11)
        width: parent.width - x
        elide: Text.ElideRight
        font.bold: true
        font.pixelSize: layout.fontPixelSize(13)
        color: design.textOnDarkColor
    }
}
