import QtQuick 2.15
import controls 1.0

// The frame of a settings page: a header and below it a scroll area whose content is twelve
// grid cells high.
Item {
    id: page

    property alias headerText: header.text
    property alias sourceComponent: scrollArea.sourceComponent
    property alias showScrollBar: scrollArea.showScrollBar
    readonly property alias content: scrollArea.item
    readonly property alias scrollArea: scrollArea

    HeaderText {
        id: header
        objectName: "pageHeader"
        width: parent.width
    }
    ScrollArea {
        id: scrollArea
        y: layout.posFromInternalGridPos(1)
        width: parent.width
        height: parent.height - y
    }
}
