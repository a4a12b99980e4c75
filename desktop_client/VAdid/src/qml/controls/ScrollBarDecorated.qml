import QtQuick 2.15

// The scroll bar: an arrow at each end and between them a track holding the handle. The
// handle's height and position are given in per cent of the track by the scrolling control.
Rectangle {
    id: bar

    property real handleHeightPercent: 100
    property bool monitorMovement: true
    property bool handleVisible: true
    readonly property real trackHeight: track.height
    readonly property alias handle: handle
    readonly property alias upArrow: upArrow
    readonly property alias downArrow: downArrow
    readonly property alias track: track

    signal handleMoved(real yPos)
    signal scrollUp()
    signal scrollDown()
    signal pageUp()
    signal pageDown()

    // Places the handle (pixels from the top of the track) unless the user is dragging it.
    function setHandlePosition(y) {
        if (!handleArea.drag.active)
            handle.y = Math.max(0, Math.min(y, track.height - handle.height))
    }

    width: layout.scrollBarWidth
    color: design.f_07

    Image {
        id: upArrow
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(bar.width, layout.scrollBarWidth)
        height: width
        fillMode: Image.PreserveAspectFit
        visible: bar.handleVisible
        source: design.getImage(upArea.containsMouse ? "scrollpfeil_oben_mo" : "scrollpfeil_oben",
                                layout.highResDisplay)
        MouseArea {
            id: upArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: if (handle.visible) bar.scrollUp()
        }
    }
    Rectangle {
        id: trackFrame
        anchors.top: upArrow.bottom
        anchors.bottom: downArrow.top
        width: parent.width
        color: design.colorBackground

        Rectangle {
            id: track
            y: layout.gridSpacing
            width: parent.width
            height: Math.max(0, parent.height - 2 * layout.gridSpacing)
            color: design.f_03

            MouseArea {
                anchors.fill: parent
                onPressed: {
                    if (!handle.visible)
                        return
                    if (mouse.y < handle.y)
                        bar.pageUp()
                    else if (mouse.y > handle.y + handle.height)
                        bar.pageDown()
                }
            }
            Rectangle {
                id: handle
                width: parent.width
                height: track.height * Math.max(0, Math.min(100, bar.handleHeightPercent)) / 100
                color: design.f_07
                visible: bar.handleVisible
                onYChanged: if (bar.monitorMovement && track.height > 0)
                                bar.handleMoved(y * 100 / track.height)

                MouseArea {
                    id: handleArea
                    anchors.fill: parent
                    drag.target: handle
                    drag.axis: Drag.YAxis
                    drag.minimumY: 0
                    drag.maximumY: Math.max(0, track.height - handle.height)
                }
            }
        }
    }
    Image {
        id: downArrow
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(bar.width, layout.scrollBarWidth)
        height: width
        fillMode: Image.PreserveAspectFit
        visible: bar.handleVisible
        source: design.getImage(downArea.containsMouse ? "scrollpfeil_unten_mo" : "scrollpfeil_unten",
                                layout.highResDisplay)
        MouseArea {
            id: downArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: if (handle.visible) bar.scrollDown()
        }
    }
}
