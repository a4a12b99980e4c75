import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0

// The message box: a header, the message and one or two buttons. Whichever way the box goes
// away it emits exactly one of accepted() and rejected(): the accept button accepts, the
// reject button rejects, and any other way (close button, close()) rejects while the reject
// button is shown, else accepts. The texts are shown as they are, never as markup.
WindowDecorated {
    id: dialog

    property string titleString
    property string msgString
    property string acceptString
    property string rejectString
    property bool rejectButtonVisible: true

    signal accepted()
    signal rejected()

    // Set while a button closes the box, so that becoming invisible emits nothing more.
    property bool answered: false

    windowType: LocalSettings.WindowTypeMessageDialog
    title: "Orvy - Error"
    modality: Qt.ApplicationModal
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    function accept() {
        answered = true
        close()
        accepted()
    }
    function reject() {
        answered = true
        close()
        rejected()
    }
    function fitHeight() {
        setFixedHeight(Math.round(messageBox.height + layout.posFromInternalGridPos(4)
                                  + layout.pixelPos(21) + layout.bottomBorderMargin))
    }

    onCloseClicked: {
        if (rejectButtonVisible)
            reject()
        else
            accept()
    }
    onVisibleChanged: {
        if (visible) {
            answered = false
            if (rejectButtonVisible)
                rejectButton.forceActiveFocus()
            else
                acceptButton.forceActiveFocus()
        } else if (!answered) {
            answered = true
            if (rejectButtonVisible)
                rejected()
            else
                accepted()
        }
    }

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        fitHeight()
    }

    HeaderText {
        id: header
        objectName: "messageHeader"
        x: layout.leftBorderMargin
        y: layout.yPosFromGridPos(1)
        width: dialog.width - layout.leftBorderMargin - layout.rightBorderMargin
        text: dialog.titleString
    }

    Rectangle {
        id: messageBox
        x: header.x
        y: layout.yPosFromGridPos(2)
        width: header.width
        height: messageText.height + layout.gridItemSize
        color: design.f_03
        onHeightChanged: dialog.fitHeight()

        NativeRenderedText {
            id: messageText
            objectName: "messageText"
            x: layout.gridItemSize / 2
            y: layout.gridItemSize / 2
            width: parent.width - layout.gridItemSize
            text: dialog.msgString
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.bold: true
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
    }

    Button {
        id: rejectButton
        objectName: "rejectButton"
        x: layout.leftBorderMargin
        y: dialog.height - layout.bottomBorderMargin - height
        width: (header.width - layout.gridItemSize) / 2
        height: layout.gridItemSize
        visible: dialog.rejectButtonVisible
        text: dialog.rejectString
        style: CustomButtonStyle {}
        activeFocusOnTab: true
        KeyNavigation.tab: acceptButton
        onClicked: dialog.reject()
    }

    Button {
        id: acceptButton
        objectName: "acceptButton"
        x: header.x + header.width - width
        y: rejectButton.y
        width: rejectButton.width
        height: layout.gridItemSize
        text: dialog.acceptString
        style: CustomButtonStyle {}
        activeFocusOnTab: true
        KeyNavigation.tab: dialog.rejectButtonVisible ? rejectButton : acceptButton
        onClicked: dialog.accept()
    }
}
