import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The dialog that adds an IP camera (frame: type, title and size).
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeIPCameraEdit
    title: "Orvy - IpCamEdit"
    modality: Qt.WindowModal

    signal dismissed()
    signal cameraAdded(string cameraUrl, string cameraName)

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        setFixedHeight(Math.round(layout.pixelPos(481)))
    }
}
