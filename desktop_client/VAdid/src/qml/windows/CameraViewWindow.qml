import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The door-camera window (frame: type, title and size).
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypeObservation

    // Shows that the observation could not start.
    function notifyObservationStartError(errorCode) {
    }
}
