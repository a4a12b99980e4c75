import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The login window (frame: type, title and size).
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeLogin
    title: "Orvy - Login"
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        setFixedHeight(Math.round(layout.pixelPos(561)))
    }
}
