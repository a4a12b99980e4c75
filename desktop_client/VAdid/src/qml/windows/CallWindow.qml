import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import backend 1.0
import controls 1.0
import design 1.0

// The call window: the door video or a picture of the kind of call, and the commands of the
// call's state. A call that ends without video, or video that stops, cloaks the window for
// three seconds and then closes it; a new call state within that time keeps it open.
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypeCall

    readonly property bool backgroundCallShown: backend.backgroundCallState !== Backend.CallStateDisconnected
                                                && backend.backgroundCallState !== Backend.CallStateInvalid
    readonly property bool videoShown: backend.callVideoFeedActive && !backgroundCallShown
                                       && backend.callType === Backend.CallTypeDoorCall
    readonly property bool fadingOut: fadeTimer.running
    readonly property bool callPictureShown: !videoShown && !backgroundCallShown
                                             && (backend.callState !== Backend.CallStateDisconnected
                                                 || fadingOut)

    readonly property bool incomingOffered: (backend.callState === Backend.CallStateConnecting
                                             || backend.callState === Backend.CallStateRinging)
                                            && backend.callDirection === Backend.CallDirectionIncoming
    readonly property bool isDoorCall: backend.callType === Backend.CallTypeDoorCall

    readonly property real commandRowHeight: 2 * layout.gridItemSize + 2 * layout.gridSpacing

    function currentCaption() {
        if (backgroundCallShown)
            return backend.backgroundCallDisplayName
        if (backend.callDirection === Backend.CallDirectionOutgoing)
            return backend.outgoingCallDisplayName
        return backend.callDisplayName
    }

    onCloseClicked: hide()

    onVisibleChanged: {
        if (visible) {
            caption = currentCaption()
        } else if (backend.callState !== Backend.CallStateDisconnected
                   && backend.callState !== Backend.CallStateInvalid) {
            backend.endCall()
        }
    }

    Component.onCompleted: {
        if (uiEngine.callVideoSink)
            uiEngine.callVideoSink.window = window
    }

    Connections {
        target: backend
        function onCallStateChanged() {
            if (backend.callState === Backend.CallStateDisconnected && !backend.callVideoFeedActive)
                fadeTimer.start()
            else
                fadeTimer.stop()
        }
        function onCallVideoFeedActiveChanged() {
            if (!backend.callVideoFeedActive)
                fadeTimer.start()
        }
    }

    Timer {
        id: fadeTimer
        objectName: "fadeTimer"
        interval: 3000
        onTriggered: window.close()
    }

    // The caption follows the call while the window is shown.
    Timer {
        interval: 1000
        repeat: true
        running: window.visible
        onTriggered: window.caption = window.currentCaption()
    }

    Item {
        id: pictureArea
        objectName: "pictureArea"
        x: window.contentContainer.x
        y: window.contentContainer.y
        width: window.contentContainer.width
        height: window.contentContainer.height - 2 * window.commandRowHeight

        VideoOutput {
            id: video
            objectName: "videoOutput"
            anchors.fill: parent
            visible: window.videoShown
            source: uiEngine.callVideoSink
            fillMode: VideoOutput.PreserveAspectFit
        }

        Image {
            objectName: "callPicture"
            anchors.centerIn: parent
            width: Math.min(layout.pixelPos(278), parent.width)
            height: Math.min(layout.pixelPos(278), parent.height)
            fillMode: Image.PreserveAspectFit
            readonly property string pictureName: {
                if (window.backgroundCallShown)
                    return "etagen_ruf"
                if (!window.callPictureShown)
                    return ""
                switch (backend.callType) {
                case Backend.CallTypeInternal:
                    return "intern_ruf"
                case Backend.CallTypeDoorCall:
                    return "tuer_ohne_video"
                case Backend.CallTypeStoreyCall:
                    return "etagen_ruf"
                }
                return ""
            }
            visible: pictureName !== ""
            source: design.getImage(pictureName, layout.highResDisplay)
        }
    }

    Row {
        id: commandRow
        objectName: "commandRow"
        x: window.contentContainer.x
        y: window.contentContainer.y + window.contentContainer.height - height
        width: window.contentContainer.width
        height: window.commandRowHeight
        spacing: layout.gridSpacing

        readonly property int buttonCount: (acceptButton.visible ? 1 : 0) + (rejectButton.visible ? 1 : 0)
                                           + (hangUpButton.visible ? 1 : 0) + (lightButton.visible ? 1 : 0)
                                           + (openDoorButton.visible ? 1 : 0) + (snapshotButton.visible ? 1 : 0)
        readonly property real buttonWidth: buttonCount > 0 ? (width - (buttonCount - 1) * spacing) / buttonCount : 0

        WidgetCommandButton {
            id: acceptButton
            objectName: "acceptCallButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "annehmen_primaer"
            pushedColor: design.f_11
            visible: window.incomingOffered && backend.callType !== Backend.CallTypeStoreyCall
                     && !backend.ctiMode
            onClicked: backend.acceptCall()
        }
        WidgetCommandButton {
            id: rejectButton
            objectName: "rejectCallButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "auflegen_primaer"
            pushedColor: design.f_10
            visible: window.incomingOffered
            onClicked: backend.endCall()
        }
        WidgetCommandButton {
            id: hangUpButton
            objectName: "hangUpButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "auflegen_primaer"
            pushedColor: design.f_10
            visible: backend.callState === Backend.CallStateAccepted
            onClicked: backend.endCall()
        }
        WidgetCommandButton {
            id: lightButton
            objectName: "lightButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "licht_primaer"
            pushedColor: design.f_01
            visible: window.isDoorCall
            onClicked: backend.switchLight()
        }
        WidgetCommandButton {
            id: openDoorButton
            objectName: "openDoorButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "tuer_oeffnen_primaer"
            pushedColor: design.f_10
            visible: window.isDoorCall
            // The door of the current call.
            onClicked: backend.openDoor("")
        }
        WidgetCommandButton {
            id: snapshotButton
            objectName: "snapshotButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "snapshot_primaer"
            pushedColor: design.f_01
            visible: backend.callVideoFeedActive && backend.allowManualSnapshot
            onClicked: backend.takeSnapshot(backend.callVideoCameraId)
        }
    }

    // While the window fades out it can no longer be used.
    Rectangle {
        id: fadeCloak
        objectName: "fadeCloak"
        z: 1001
        anchors.fill: parent
        color: design.colorBackground
        opacity: window.fadingOut ? 0.6 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }

        MouseArea {
            anchors.fill: parent
            enabled: window.fadingOut
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel.accepted = true
        }
    }
}
