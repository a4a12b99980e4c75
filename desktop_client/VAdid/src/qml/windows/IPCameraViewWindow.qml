import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import IPCameraSupport 1.0
import backend 1.0
import design 1.0

// The window of one IP camera's stream. A stream error keeps the window open on its error;
// once hidden, the window stops the stream and reports it, and the window manager forgets it.
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypeIPCameraObservation

    readonly property alias controller: controller
    property bool errorShown: false
    property string errorText

    readonly property real commandRowHeight: 2 * layout.gridItemSize + 2 * layout.gridSpacing

    signal videoStreamingStopped(url videoUrl)

    function startVideoStreaming(videoUrl, cameraName) {
        caption = cameraName
        controller.start(videoUrl)
    }

    onCloseClicked: hide()

    onVisibleChanged: {
        if (!visible) {
            controller.stop()
            videoStreamingStopped(controller.videoUrl)
        }
    }

    VideoStreamController {
        id: controller

        onStateChanged: {
            if (controller.state === VideoStreamController.StateStopped && !window.errorShown)
                window.hide()
        }
        // The message comes without the URL's user info; the URL itself is never logged here.
        onError: {
            backend.log("IP camera error. " + qsTr("Error code: ") + errorCode + " " + errorMessage)
            window.errorText = Qt.binding(function () {
                return qsTr("IP camera observation error. ") + translationHelper.translationTrigger
            })
            window.errorShown = true
        }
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
            source: controller.videoSink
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
        y: pictureArea.y + noVideo.y + noVideo.height
        width: pictureArea.width
        // Down to where the (empty) command row begins.
        height: window.contentContainer.y + window.contentContainer.height - window.commandRowHeight - y
        visible: window.errorShown
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: window.errorText
        font.pixelSize: layout.fontPixelSize(13)
        color: design.f_04
    }
}
