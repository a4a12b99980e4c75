import QtQuick 2.15
import QtQuick.Window 2.15
import controls 1.0
import design 1.0

// The base of the call, camera, IP-camera and photo windows: a button that brings up the
// main window, the logo, a caption under it and the content area below.
WindowDecorated {
    id: window

    property string caption
    // From grid row 2 down to the bottom border, between the side borders.
    readonly property alias contentContainer: contentContainer

    title: "Orvy - Widget"
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowMinimizeButtonHint
           | Qt.WindowCloseButtonHint

    // The close button always; the minimise button only outside panel mode.
    function updateFlags() {
        var newFlags = flags | Qt.WindowCloseButtonHint
        if (windowManager.panelMode)
            newFlags &= ~Qt.WindowMinimizeButtonHint
        else
            newFlags |= Qt.WindowMinimizeButtonHint
        setWindowFlags(newFlags)
    }

    Component.onCompleted: {
        updateFlags()
        minimumWidth = Math.round(layout.pixelPos(360))
        minimumHeight = Math.round(layout.pixelPos(441))
        maximumWidth = Math.round(layout.pixelPos(641))
        width = maximumWidth
        maximumHeight = Math.round(layout.pixelPos(721))
        height = maximumHeight
    }

    CustomToolButton {
        objectName: "mainWindowButton"
        x: layout.leftBorderMargin
        y: layout.windowTopBarHeight + layout.pixelPos(10)
        icon: "verwaltungskonsole"
        onClicked: windowManager.showMainWindow(true)
    }

    Image {
        id: logo
        objectName: "logo"
        x: window.width - layout.rightBorderMargin - width
        y: layout.windowTopBarHeight + layout.pixelPos(18)
        width: layout.sizeFromGridCount(3)
        fillMode: Image.PreserveAspectFit
        source: design.getImage("vantor_logo", layout.highResDisplay)
    }

    NativeRenderedText {
        id: captionText
        objectName: "captionText"
        x: layout.leftBorderMargin
        anchors.top: logo.bottom
        width: window.width - layout.leftBorderMargin - layout.rightBorderMargin
        height: layout.gridItemSize + layout.gridSpacing
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: window.caption
        font.pixelSize: layout.fontPixelSize(13)
        color: design.f_04
    }

    Item {
        id: contentContainer
        objectName: "contentContainer"
        x: layout.leftBorderMargin
        y: layout.yPosFromGridPos(2)
        width: window.width - layout.leftBorderMargin - layout.rightBorderMargin
        height: window.height - y - layout.bottomBorderMargin
    }
}
