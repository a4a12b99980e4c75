import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0

// The window of a logged-in user: settings, help and the ringer-mute indicator at the top,
// the logo, and the tab area with the dashboard, doors, cameras and photos.
WindowDecorated {
    id: window

    windowType: LocalSettings.WindowTypeMain
    showWindowTitle: true
    customWindowTitle: qsTr("Vantor PC Client") + translationHelper.translationTrigger
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowMinimizeButtonHint
           | Qt.WindowCloseButtonHint

    // Every login starts on the dashboard.
    function init() {
        mainTab.resetCurrentTab()
    }

    // A panel has neither close nor minimise button.
    function updateFlags() {
        var buttons = Qt.WindowMinimizeButtonHint | Qt.WindowCloseButtonHint
        setWindowFlags(settings.panelMode ? (flags & ~buttons) : (flags | buttons))
    }

    // With the tray icon the program goes on in the tray; without one (switched off, or no
    // tray on the desktop) nothing would bring the windows back, so the program ends.
    onCloseClicked: {
        if (settings.showIconInNotificationArea && uiEngine.systemTrayAvailable) {
            windowManager.hideAllOpenWindows()
        } else {
            windowManager.closeAllOpenedWindows()
            mainTab.parentClosed()
            Qt.quit()
        }
    }
    onVisibleChanged: {
        if (!visible)
            mainTab.parentClosed()
    }

    Component.onCompleted: {
        updateFlags()
        maximumWidth = Math.round(layout.pixelPos(1001))
        minimumWidth = Math.round(layout.pixelPos(401))
        width = minimumWidth
        maximumHeight = Math.round(layout.pixelPos(681))
        minimumHeight = Math.round(layout.pixelPos(521))
        height = Math.round(layout.pixelPos(641))
    }

    Row {
        id: toolRow
        x: layout.xPosFromGridPos(0)
        y: layout.windowTopBarHeight + layout.pixelPos(12)
        height: layout.gridItemSize
        spacing: layout.pixelPos(5)

        CustomToolButton {
            objectName: "settingsButton"
            icon: "einstellungen"
            onClicked: windowManager.showSettingsDialog()
        }
        CustomToolButton {
            objectName: "helpButton"
            icon: "hilfe"
            onClicked: uiEngine.showExternalHelp()
        }
        CustomToolButton {
            objectName: "ringerMuteButton"
            icon: "rufton_aus"
            visible: settings.ringerMute
            onClicked: settings.ringerMute = false
        }
    }

    Image {
        objectName: "logo"
        anchors.right: parent.right
        anchors.rightMargin: layout.rightBorderMargin
        y: layout.windowTopBarHeight + layout.pixelPos(18)
        width: layout.sizeFromGridCount(3)
        height: layout.gridItemSize
        fillMode: Image.PreserveAspectFit
        verticalAlignment: Image.AlignTop
        horizontalAlignment: Image.AlignRight
        source: design.getImage("vantor_logo", layout.highResDisplay)
    }

    HeaderText {
        objectName: "tabHeader"
        x: layout.xPosFromGridPos(1)
        y: layout.yPosFromGridPos(2)
        width: parent.width - x - layout.rightBorderMargin
        text: mainTab.currentTabText
    }

    MainTab {
        id: mainTab
        objectName: "mainTab"
        parentWindow: window
        x: layout.leftBorderMargin
        y: layout.yPosFromGridPos(3)
        width: parent.width - layout.leftBorderMargin - layout.rightBorderMargin
        height: parent.height - y - layout.gridItemSize - layout.bottomBorderMargin
    }
}
