import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0

// Adds an IP camera: its URL and a name. OK needs both; whether the URL plays is found out
// when the camera is opened. The window manager keeps the dialog, so it opens again with the
// last input.
WindowDecorated {
    id: window

    readonly property alias cameraUrl: urlField.text
    readonly property alias cameraName: nameField.text

    signal dismissed()
    signal cameraAdded(string cameraUrl, string cameraName)

    windowType: LocalSettings.WindowTypeIPCameraEdit
    title: "Orvy - IpCamEdit"
    modality: Qt.WindowModal

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        setFixedHeight(Math.round(layout.pixelPos(481)))
    }

    HeaderText {
        id: header
        objectName: "ipCameraEditHeader"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(2)
        width: window.width - x - layout.rightBorderMargin
        text: qsTr("Add IP camera") + translationHelper.translationTrigger
    }
    Rectangle {
        id: box
        x: header.x
        y: layout.yPosFromGridPos(3)
        width: header.width
        height: layout.sizeFromGridCount(6)
        color: design.f_03

        NativeRenderedText {
            objectName: "urlLabel"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(0) + layout.pixelPos(11)
            width: parent.width - layout.gridItemSize
            elide: Text.ElideRight
            text: qsTr("URL") + translationHelper.translationTrigger
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
        TextField {
            id: urlField
            objectName: "urlField"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(1) + layout.pixelPos(5)
            width: parent.width - layout.gridItemSize
            height: layout.gridItemSize - layout.pixelPos(10)
            font.pixelSize: layout.fontPixelSize(13)
            style: CustomTextFieldStyle {}
            KeyNavigation.tab: nameField
        }
        NativeRenderedText {
            objectName: "cameraNameLabel"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(2) + layout.pixelPos(11)
            width: parent.width - layout.gridItemSize
            elide: Text.ElideRight
            text: qsTr("Camera name") + translationHelper.translationTrigger
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
        TextField {
            id: nameField
            objectName: "cameraNameField"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(3) + layout.pixelPos(5)
            width: parent.width - layout.gridItemSize
            height: layout.gridItemSize - layout.pixelPos(10)
            font.pixelSize: layout.fontPixelSize(13)
            style: CustomTextFieldStyle {}
            KeyNavigation.tab: urlField
        }
    }

    Button {
        objectName: "cancelButton"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(window.winGridVCount - 1)
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        text: qsTr("Cancel") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            window.close()
            window.dismissed()
        }
    }
    Button {
        objectName: "okButton"
        x: layout.xPosFromGridPos(window.winGridHCount - 4)
        y: layout.yPosFromGridPos(window.winGridVCount - 1)
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        isDefault: true
        enabled: urlField.text !== "" && nameField.text !== ""
        text: qsTr("OK") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            window.close()
            window.cameraAdded(urlField.text, nameField.text)
        }
    }
}
