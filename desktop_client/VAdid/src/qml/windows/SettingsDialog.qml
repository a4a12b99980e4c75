import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The settings dialog (frame: type, title and size).
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeSettings
    showWindowTitle: true
    modality: Qt.WindowModal
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(641)))
        maximumHeight = Math.round(layout.pixelPos(721))
        height = maximumHeight
        minimumHeight = Math.round(layout.pixelPos(441))
    }
}
