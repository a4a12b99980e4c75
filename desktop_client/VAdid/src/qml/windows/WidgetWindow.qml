import QtQuick 2.15
import QtQuick.Window 2.15

// The base of the call, camera, IP-camera and photo windows.
WindowDecorated {
    id: window

    title: "Orvy - Widget"
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowMinimizeButtonHint
           | Qt.WindowCloseButtonHint

    Component.onCompleted: {
        updateFlags()
        minimumWidth = Math.round(layout.pixelPos(360))
        minimumHeight = Math.round(layout.pixelPos(441))
        maximumWidth = Math.round(layout.pixelPos(641))
        width = maximumWidth
        maximumHeight = Math.round(layout.pixelPos(721))
        height = maximumHeight
    }
}
