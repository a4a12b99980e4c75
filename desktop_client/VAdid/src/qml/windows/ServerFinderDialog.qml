import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The dialog that finds the installation's servers (frame: type, title and size).
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeServerFinder
    title: "Orvy - ServerFinder"
    modality: Qt.ApplicationModal

    signal dismissed()
    signal serverSelected(string serverIPAddress, string serverName)

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(641)))
        setFixedHeight(Math.round(layout.pixelPos(441)))
    }
}
