import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The window of one IP camera (frame: type, title and size). Once hidden it reports that
// its stream stopped, and the window manager forgets it.
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypeIPCameraObservation

    property url videoUrl

    signal videoStreamingStopped(url videoUrl)

    function startVideoStreaming(url, cameraName) {
        videoUrl = url
        customWindowTitle = cameraName
    }

    onVisibleChanged: {
        if (!visible)
            videoStreamingStopped(videoUrl)
    }
}
