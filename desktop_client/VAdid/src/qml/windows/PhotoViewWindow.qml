import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// The door-image window (frame: type, title and size).
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypePhotoView
}
