import QtQuick 2.15
import QtQuick.Window 2.15
import windows 1.0
import backend 1.0
import controls 1.0
import misc 1.0

// The base of every window: a frameless window with its own title bar, a thin border, sizes
// in virtual pixels scaled to the display that holds it, and a cloak that covers the window
// while a logout is in progress.
AppWindow {
    id: window

    property VirtualGeometry layout: VirtualGeometry {}
    property int windowType: LocalSettings.WindowTypeNone
    property bool showWindowTitle: false
    readonly property int winGridHCount: layout.gridHCount(width)
    readonly property int winGridVCount: layout.gridVCount(height)
    readonly property alias topBar: topBar
    // The flags as last set (the window's own flags property has no change signal).
    property int windowFlags: 0

    signal closeClicked()

    color: design.colorBackground
    edgeResizeMargin: layout.pixelPos(6)
    flags: Qt.FramelessWindowHint | Qt.Window

    // Width and height in virtual pixels.
    function restoreGeometry(virtualWidth, virtualHeight) {
        width = layout.pixelPos(virtualWidth)
        height = layout.pixelPos(virtualHeight)
    }

    // The settings keep the position in real pixels and the size in virtual pixels.
    function saveGeometry() {
        settings.saveWindowGeometry(windowType, Qt.point(x, y),
                                    Qt.size(Math.round(layout.virtualPixelPos(width)),
                                            Math.round(layout.virtualPixelPos(height))))
    }

    function setWindowFlags(newFlags) {
        flags = newFlags
        windowFlags = newFlags
    }

    // Windows whose title-bar buttons depend on the panel mode set their flags here.
    function updateFlags() {
    }

    // Sets width (or height) with its limits, in an order that never leaves the size outside
    // the limits on the way.
    function setFixedWidth(w) {
        if (w > width) {
            maximumWidth = w
            minimumWidth = w
            width = w
        } else {
            minimumWidth = w
            width = w
            maximumWidth = w
        }
    }
    function setFixedHeight(h) {
        if (h > height) {
            maximumHeight = h
            minimumHeight = h
            height = h
        } else {
            minimumHeight = h
            height = h
            maximumHeight = h
        }
    }

    onVisibleChanged: {
        if (!visible)
            saveGeometry()
    }
    onScreenChanged: layout.update(window)

    Connections {
        target: uiEngine.screenManager
        function onAvailableScreensChanged() { layout.update(window) }
        function onVirtualGeometryChanged() { layout.update(window) }
    }

    Component.onCompleted: {
        windowFlags = flags
        setWindowIcon(":/graphics_global/vantor_pc-client.ico")
        layout.update(window)
    }

    WindowTopBar {
        id: topBar
        objectName: "windowTopBar"
        width: parent.width
        title: window.showWindowTitle ? window.customWindowTitle : ""
        flags: window.windowFlags
        onMinimizeClicked: window.showMinimized()
        onCloseClicked: {
            window.saveGeometry()
            window.closeClicked()
        }

        // Below the buttons: dragging the bar moves the window.
        MouseArea {
            property point pressPos
            z: -1
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: pressPos = Qt.point(mouse.x, mouse.y)
            onPositionChanged: {
                if (pressed) {
                    window.x += mouse.x - pressPos.x
                    window.y += mouse.y - pressPos.y
                }
            }
            onReleased: layout.update(window)
        }
    }

    Rectangle {
        objectName: "windowBorder"
        anchors.fill: parent
        z: 999
        color: "transparent"
        border.width: Math.max(1, Math.round(layout.pixelPos(1)))
        border.color: design.darkColor
    }

    // While a logout is in progress nothing below the title bar can be used.
    Rectangle {
        id: logoutCloak
        objectName: "logoutCloak"
        visible: backend.logoutInProgress
        z: 1000
        y: layout.windowTopBarHeight
        width: parent.width
        height: parent.height - y
        color: design.f_14

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel.accepted = true
        }
    }
}
