import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The main window (frame: type, title and size).
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeMain
    showWindowTitle: true
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowMinimizeButtonHint
           | Qt.WindowCloseButtonHint

    // Returns the window to its first page.
    function init() {
    }

    Component.onCompleted: {
        updateFlags()
        maximumWidth = Math.round(layout.pixelPos(1001))
        minimumWidth = Math.round(layout.pixelPos(401))
        width = minimumWidth
        maximumHeight = Math.round(layout.pixelPos(681))
        minimumHeight = Math.round(layout.pixelPos(521))
        height = Math.round(layout.pixelPos(641))
    }
}
