import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import backend 1.0
import controls 1.0
import design 1.0

// The door-camera window: the live picture of an observation and its commands. An
// observation that cannot start shows "no video" with the reason and no commands until the
// next observation arrives.
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypeObservation

    property bool errorShown: false
    property string errorText

    readonly property real commandRowHeight: 2 * layout.gridItemSize + 2 * layout.gridSpacing
    // Changes with the contact list, which tells which cameras can be called.
    property int contactsRevision: 0

    // Shows that the observation could not start (the code is not shown).
    function notifyObservationStartError(errorCode) {
        errorText = Qt.binding(function () {
            return qsTr("Unable to start observation. Error-code: ") + translationHelper.translationTrigger
        })
        errorShown = true
    }

    caption: backend.outgoingCallDisplayName

    onCloseClicked: hide()

    // Hiding the window ends the observation it shows. An observation that failed to start or
    // has ended is no longer listed (its id reads empty): there is nothing left to stop.
    onVisibleChanged: {
        if (!visible && backend.activeObservationId !== "")
            backend.stopCameraObservation(backend.activeObservationId)
    }

    Component.onCompleted: {
        if (uiEngine.cameraObservationVideoSink)
            uiEngine.cameraObservationVideoSink.window = window
    }

    Connections {
        target: backend
        function onActiveObservationIdChanged() {
            if (backend.activeObservationId === "") {
                window.hide()
            } else {
                window.errorShown = false
                window.errorText = ""
            }
        }
    }

    Connections {
        target: backend.contactModel
        function onModelReset() { window.contactsRevision++ }
        function onRowsInserted() { window.contactsRevision++ }
        function onRowsRemoved() { window.contactsRevision++ }
    }

    Item {
        id: pictureArea
        objectName: "pictureArea"
        x: window.contentContainer.x
        y: window.contentContainer.y
        width: window.contentContainer.width
        height: window.contentContainer.height - 2 * window.commandRowHeight

        VideoOutput {
            objectName: "videoOutput"
            anchors.fill: parent
            visible: !window.errorShown
            source: uiEngine.cameraObservationVideoSink
            fillMode: VideoOutput.PreserveAspectFit
        }

        Image {
            id: noVideo
            objectName: "noVideoPicture"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(layout.pixelPos(278), parent.width)
            height: Math.min(layout.pixelPos(278), parent.height)
            fillMode: Image.PreserveAspectFit
            visible: window.errorShown
            source: design.getImage("kein_video", layout.highResDisplay)
        }
    }

    NativeRenderedText {
        objectName: "errorText"
        x: pictureArea.x
        y: noVideo.y + pictureArea.y + noVideo.height
        width: pictureArea.width
        height: commandRow.y - y
        visible: window.errorShown
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: window.errorText
        font.pixelSize: layout.fontPixelSize(13)
        color: design.f_04
    }

    Row {
        id: commandRow
        objectName: "commandRow"
        x: window.contentContainer.x
        y: window.contentContainer.y + window.contentContainer.height - height
        width: window.contentContainer.width
        height: window.commandRowHeight
        spacing: layout.gridSpacing
        visible: !window.errorShown

        readonly property bool callVisible: backend.allowDoorDirectCall
                                            && backend.observationState === Backend.CallStateAccepted
                                            && window.contactsRevision >= 0
                                            && backend.cameraIsCallable(backend.activeObservationCameraCallnumber)
        // Light and open door always count.
        readonly property int buttonCount: 2 + (callVisible ? 1 : 0) + (backend.allowManualSnapshot ? 1 : 0)
        readonly property real buttonWidth: (width - (buttonCount - 1) * spacing) / buttonCount

        WidgetCommandButton {
            objectName: "callButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "annehmen_primaer"
            pushedColor: design.f_11
            visible: commandRow.callVisible
            onClicked: {
                var number = backend.activeObservationCameraCallnumber
                backend.doCall(number, backend.cameraDisplayName(number))
            }
        }
        WidgetCommandButton {
            objectName: "lightButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "licht_primaer"
            pushedColor: design.f_01
            onClicked: backend.switchLight()
        }
        WidgetCommandButton {
            objectName: "openDoorButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "tuer_oeffnen_primaer"
            pushedColor: design.f_10
            onClicked: backend.openDoor(backend.activeObservationCameraCallnumber)
        }
        WidgetCommandButton {
            objectName: "snapshotButton"
            width: commandRow.buttonWidth
            height: commandRow.height
            icon: "snapshot_primaer"
            pushedColor: design.f_01
            visible: backend.allowManualSnapshot
            onClicked: backend.takeSnapshot(backend.activeObservationCameraCallnumber)
        }
    }
}
