import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0

// Tells the user that the client's version does not suit the server's and offers the
// download page.
WindowDecorated {
    id: window

    windowType: LocalSettings.SystemSynchronizationDialog
    property string titleStr: qsTr("System Synchronization") + translationHelper.translationTrigger
    property string message

    title: "Orvy - VersionError"
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    onCloseClicked: close()

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        setFixedHeight(Math.round(layout.pixelPos(561)))
    }

    Image {
        id: logo
        objectName: "logo"
        width: layout.sizeFromGridCount(3)
        height: Math.round(width * 20 / 112)
        x: window.width - layout.rightBorderMargin - width
        y: layout.windowTopBarHeight + layout.pixelPos(18)
        fillMode: Image.PreserveAspectFit
        source: design.getImage("vantor_logo", layout.highResDisplay)
    }

    HeaderText {
        id: header
        objectName: "titleText"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(2)
        width: window.width - x - layout.rightBorderMargin
        text: window.titleStr
    }

    Rectangle {
        x: header.x
        y: layout.yPosFromGridPos(3)
        width: header.width
        height: layout.sizeFromGridCount(8)
        color: design.f_03

        NativeRenderedText {
            objectName: "messageText"
            x: layout.gridItemSize / 2
            y: layout.gridItemSize / 2
            width: parent.width - layout.gridItemSize
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
            text: window.message
        }
    }

    Button {
        id: cancelButton
        objectName: "cancelButton"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(window.winGridVCount - 1)
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        text: qsTr("Cancel") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: window.close()
    }

    Button {
        id: okButton
        objectName: "okButton"
        x: layout.xPosFromGridPos(5)
        y: cancelButton.y
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        isDefault: true
        text: qsTr("OK") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            uiEngine.openVantorHomepage()
            window.close()
        }
    }
}
