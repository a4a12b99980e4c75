import QtQuick 2.15
import design 1.0

// The title bar of a window: the title in the middle, the minimise and close buttons at
// the right as the window's flags ask for them.
Rectangle {
    id: bar

    property string title
    property int flags: 0
    readonly property alias buttonRow: buttons

    signal minimizeClicked()
    signal closeClicked()

    height: layout.windowTopBarHeight
    color: design.darkColor

    NativeRenderedText {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * (buttons.width + layout.rightBorderMargin))
        elide: Text.ElideRight
        text: bar.title
        font.pixelSize: layout.fontPixelSize(13)
        color: design.textOnDarkColor
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: layout.rightBorderMargin
        anchors.verticalCenter: parent.verticalCenter
        spacing: layout.pixelPos(7)

        WindowTopBarButton {
            objectName: "minimizeButton"
            icon: "pc_taskleiste"
            visible: (bar.flags & Qt.WindowMinimizeButtonHint) !== 0
            width: layout.pixelPos(9)
            height: layout.pixelPos(9)
            onClicked: bar.minimizeClicked()
        }
        WindowTopBarButton {
            objectName: "closeButton"
            icon: "pc_schliessen"
            visible: (bar.flags & Qt.WindowCloseButtonHint) !== 0
            width: layout.pixelPos(9)
            height: layout.pixelPos(9)
            onClicked: bar.closeClicked()
        }
    }
}
