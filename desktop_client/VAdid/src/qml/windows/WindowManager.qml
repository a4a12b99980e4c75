import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0

// Creates, caches, places, shows and hides every window. A window is created on first use
// and then kept: hide keeps it, close forgets it so that the next show creates a new one.
// The error message box is one window reused for every message; query boxes are new each
// time and go away once answered. Every dialog is transient for the window it belongs to,
// and every show keeps a window's dialogs above it, also on a desktop without a window
// manager.
QtObject {
    id: manager

    property var componentCache: ({})
    property Item parentItem
    // The window that message boxes belong to: the main window while logged in, else the
    // login window.
    property var activeDialogMainWindow: null

    property var mainWindow: null
    property var photoViewWindow: null
    property var cameraViewWindow: null
    property var settingsDialog: null
    property var loginWindow: null
    property var callWindow: null
    property var ipCameraEditDialog: null
    property var serverFinderDialog: null
    property var systemSynchronizationDialog: null
    property var errorMessageDialog: null
    // Video URL -> its IP-camera window.
    property var ipCameraWindowMapping: ({})

    property bool applicationWindowsStayOnTop: false
    property bool panelMode: false

    onApplicationWindowsStayOnTopChanged: {
        forEachWindow(function (w) { setWindowStayOnTopFlag(w, applicationWindowsStayOnTop) })
    }
    onPanelModeChanged: {
        forEachWindow(function (w) { w.updateFlags() })
    }

    // The ten cached windows that exist, then every IP-camera window.
    function forEachWindow(action) {
        var cached = [mainWindow, photoViewWindow, cameraViewWindow, settingsDialog, loginWindow,
                      callWindow, ipCameraEditDialog, serverFinderDialog,
                      systemSynchronizationDialog, errorMessageDialog]
        for (var i = 0; i < cached.length; ++i) {
            if (cached[i])
                action(cached[i])
        }
        for (var url in ipCameraWindowMapping) {
            if (ipCameraWindowMapping[url])
                action(ipCameraWindowMapping[url])
        }
    }

    // ---- creating, placing and sizing ---------------------------------------------------

    function createWindow(windowClass, parentWindow) {
        var component = componentCache[windowClass]
        if (!component) {
            component = Qt.createComponent("./" + windowClass + ".qml")
            componentCache[windowClass] = component
        }
        if (component.status !== Component.Ready) {
            console.error("Window " + windowClass + " cannot be created: " + component.errorString())
            return null
        }
        var window = component.createObject(parentWindow ? parentWindow : parentItem)
        if (!window) {
            console.error("Window " + windowClass + " cannot be created")
            return null
        }
        setWindowStayOnTopFlag(window, applicationWindowsStayOnTop)
        return window
    }

    function centreWindowOn(window, point) {
        window.x = Math.round(point.x - window.width / 2)
        window.y = Math.round(point.y - window.height / 2)
    }

    function positionWindow(window) {
        if (!window)
            return
        var screens = uiEngine.screenManager
        switch (window.windowType) {
        case LocalSettings.WindowTypeMain:
        case LocalSettings.WindowTypeCall:
        case LocalSettings.WindowTypeObservation: {
            var pos = settings.windowPos(window.windowType)
            if (screens.validGeometry(pos.x, pos.y, window.width, window.height)) {
                window.x = pos.x
                window.y = pos.y
            } else {
                centreWindowOn(window, screens.centerOrTopPosOfScreenByIndex(0, window.height))
            }
            break
        }
        case LocalSettings.WindowTypeIPCameraEdit:
        case LocalSettings.WindowTypeLogin:
        case LocalSettings.SystemSynchronizationDialog:
        case LocalSettings.WindowTypeMessageDialog:
        case LocalSettings.WindowTypePhotoView:
        case LocalSettings.WindowTypeServerFinder:
        case LocalSettings.WindowTypeSettings: {
            var screen = 0
            if (mainWindow)
                screen = screens.screenIndexFromGeometry(mainWindow.x, mainWindow.y,
                                                         mainWindow.width, mainWindow.height)
            var available = screens.getAvailableScreenSize(screen)
            if (available.height > 0 && window.height > available.height) {
                window.minimumHeight = Math.min(window.minimumHeight, available.height)
                window.height = available.height
                window.maximumHeight = Math.min(window.maximumHeight, available.height)
            }
            if (available.width > 0 && window.width > available.width) {
                window.minimumWidth = Math.min(window.minimumWidth, available.width)
                window.width = available.width
                window.maximumWidth = Math.min(window.maximumWidth, available.width)
            }
            centreWindowOn(window, screens.centerOrTopPosOfScreenByIndex(screen, window.height))
            // The centre of an even size lies half a pixel up and left: a window as tall (or
            // as wide) as the screen would start one pixel off it.
            var area = screens.getAvailableScreenBoundingRect(screen)
            if (area.width > 0 && area.height > 0) {
                window.x = Math.max(window.x, area.x)
                window.y = Math.max(window.y, area.y)
            }
            break
        }
        default:
            break
        }
    }

    function resizeWindow(window) {
        if (!window)
            return
        switch (window.windowType) {
        case LocalSettings.WindowTypeMain:
        case LocalSettings.WindowTypeCall:
        case LocalSettings.WindowTypeObservation: {
            var size = settings.windowSize(window.windowType)
            if (size.width > 0 && size.height > 0)
                window.restoreGeometry(size.width, size.height)
            break
        }
        default:
            break
        }
    }

    function setWindowStayOnTopFlag(window, bStayOnTop) {
        if (!window)
            return
        var flags = window.flags
        if (bStayOnTop)
            flags = (flags & ~Qt.WindowStaysOnBottomHint) | Qt.WindowStaysOnTopHint
        else
            flags = flags & ~Qt.WindowStaysOnTopHint
        window.setWindowFlags(flags)
    }

    // Raised with its dialogs above it; the activation goes to a modal dialog that blocks it.
    function showAndActivate(window) {
        window.showNormal()
        window.raiseWithDialogs()
        window.activateWithDialogs()
    }

    // Shows a window, activated or not; a window that was hidden comes up on top, and its
    // dialogs above it.
    function showWindow(window, bActivate) {
        window.showNormal()
        if (bActivate) {
            window.raiseWithDialogs()
            window.activateWithDialogs()
        } else {
            window.keepDialogsAbove()
        }
    }

    // A dialog belongs to its window: a window manager keeps it above that window, and so
    // does showAndActivate without one. The window may change between two shows of a cached
    // dialog (a window closed and made anew, the login form in two windows).
    function showDialog(dialog, parentWindow) {
        if (parentWindow)
            dialog.setTransientParentWindow(parentWindow)
        showAndActivate(dialog)
    }

    // Creates the window on first use (placed and sized) and returns it; null when the
    // window cannot be created.
    function cachedWindow(name, windowClass, parentWindow) {
        if (!manager[name]) {
            var window = createWindow(windowClass, parentWindow)
            if (!window)
                return null
            manager[name] = window
            positionWindow(window)
            resizeWindow(window)
        }
        return manager[name]
    }

    function hideWindow(name) {
        if (manager[name])
            manager[name].hide()
    }

    function closeWindow(name) {
        var window = manager[name]
        manager[name] = null
        if (window) {
            window.close()
            window.destroy()
        }
    }

    // ---- showing ---------------------------------------------------------------------------

    function showLoginWindow(bActivate) {
        var window = cachedWindow("loginWindow", "LoginWindow", parentItem)
        if (window)
            showWindow(window, bActivate)
        return window
    }

    function showMainWindow(bActivate) {
        var window = cachedWindow("mainWindow", "MainWindow", parentItem)
        if (window)
            showWindow(window, bActivate)
        return window
    }

    function showServerFinderDialog() {
        return showServerFinderDialogFor(activeDialogMainWindow)
    }

    // The login form opens the finder from the login window and from the settings dialog: it
    // belongs to the window that holds the form.
    function showServerFinderDialogFor(parentWindow) {
        var window = cachedWindow("serverFinderDialog", "ServerFinderDialog", parentItem)
        if (window)
            showDialog(window, parentWindow ? parentWindow : activeDialogMainWindow)
        return window
    }

    function showIPCameraEditDialog() {
        var window = cachedWindow("ipCameraEditDialog", "IPCameraEditDialog", settingsDialog)
        if (window)
            showDialog(window, settingsDialog)
        return window
    }

    function showSettingsDialog() {
        var window = cachedWindow("settingsDialog", "SettingsDialog", mainWindow)
        if (window)
            showDialog(window, mainWindow)
        return window
    }

    function showCameraViewWindow() {
        var window = cachedWindow("cameraViewWindow", "CameraViewWindow", parentItem)
        if (window)
            showAndActivate(window)
        return window
    }

    function showPhotoViewWindow() {
        var window = cachedWindow("photoViewWindow", "PhotoViewWindow", parentItem)
        if (window)
            showAndActivate(window)
        return window
    }

    // Placed anew each time it is shown.
    function showCallWindow() {
        if (!callWindow)
            callWindow = createWindow("CallWindow", parentItem)
        if (!callWindow)
            return null
        if (!callWindow.visible) {
            positionWindow(callWindow)
            resizeWindow(callWindow)
            callWindow.showNormal()
        }
        callWindow.raiseWithDialogs()
        callWindow.activateWithDialogs()
        return callWindow
    }

    function showIPCameraViewWindow(videoUrl, cameraName) {
        var key = String(videoUrl)
        var window = ipCameraWindowMapping[key]
        if (!window) {
            window = createWindow("IPCameraViewWindow", parentItem)
            if (!window)
                return null
            ipCameraWindowMapping[key] = window
            positionWindow(window)
            resizeWindow(window)
            window.videoStreamingStopped.connect(onIPCameraStreamingStopped)
            window.startVideoStreaming(videoUrl, cameraName)
        }
        showAndActivate(window)
        return window
    }

    function onIPCameraStreamingStopped(videoUrl) {
        var key = String(videoUrl)
        var window = ipCameraWindowMapping[key]
        if (!window)
            return
        window.videoStreamingStopped.disconnect(onIPCameraStreamingStopped)
        delete ipCameraWindowMapping[key]
        window.destroy()
    }

    function showSystemSynchronizationDialog(titleStr, message) {
        if (!systemSynchronizationDialog)
            systemSynchronizationDialog = createWindow("SystemSynchronizationDialog", loginWindow)
        var window = systemSynchronizationDialog
        if (window) {
            positionWindow(window)
            resizeWindow(window)
            window.titleStr = titleStr
            window.message = message
            showDialog(window, loginWindow)
        }
        return window
    }

    // A message box belongs to the window given, else to activeDialogMainWindow.
    function showErrorMessage(title, message, parentWindow) {
        if (!errorMessageDialog) {
            errorMessageDialog = createWindow("MessageDlg", parentWindow)
            if (!errorMessageDialog)
                return null
            errorMessageDialog.acceptString = qsTr("OK")
            errorMessageDialog.rejectButtonVisible = false
            errorMessageDialog.setDialogFlag(true)
        }
        var window = errorMessageDialog
        window.titleString = title
        window.msgString = message
        positionWindow(window)
        resizeWindow(window)
        showDialog(window, parentWindow ? parentWindow : activeDialogMainWindow)
        return window
    }

    function newMessageBox(title, message, parentWindow) {
        var window = createWindow("MessageDlg", parentWindow)
        if (!window)
            return null
        // Answered boxes go away; the caller's handlers run before the deferred deletion.
        window.accepted.connect(function () { window.destroy() })
        window.rejected.connect(function () { window.destroy() })
        window.titleString = title
        window.msgString = message
        return window
    }

    function showMessageBox(title, message, parentWindow) {
        var window = newMessageBox(title, message, parentWindow)
        if (!window)
            return null
        window.acceptString = qsTr("OK")
        window.rejectButtonVisible = false
        positionWindow(window)
        resizeWindow(window)
        window.setDialogFlag(true)
        showDialog(window, parentWindow ? parentWindow : activeDialogMainWindow)
        return window
    }

    function showMessageBoxQuery(title, message, acceptButtonText, rejectButtonText, parentWindow) {
        var window = newMessageBox(title, message, parentWindow)
        if (!window)
            return null
        window.acceptString = acceptButtonText
        window.rejectString = rejectButtonText
        window.rejectButtonVisible = true
        positionWindow(window)
        resizeWindow(window)
        window.setDialogFlag(true)
        showDialog(window, parentWindow ? parentWindow : activeDialogMainWindow)
        return window
    }

    // ---- hiding, closing, minimising ------------------------------------------------------

    function hideLoginWindow() { hideWindow("loginWindow") }
    function hideMainWindow() { hideWindow("mainWindow") }
    function hideServerFinderDialog() { hideWindow("serverFinderDialog") }
    function hideIPCameraEditDialog() { hideWindow("ipCameraEditDialog") }
    function hideSettingsDialog() { hideWindow("settingsDialog") }
    function hideCallWindow() { hideWindow("callWindow") }
    function hideCameraViewWindow() { hideWindow("cameraViewWindow") }
    function hidePhotoViewWindow() { hideWindow("photoViewWindow") }
    function hideSystemSynchronizationDialog() { hideWindow("systemSynchronizationDialog") }

    function closeLoginWindow() { closeWindow("loginWindow") }
    function closeMainWindow() { closeWindow("mainWindow") }
    function closeServerFinderDialog() { closeWindow("serverFinderDialog") }
    function closeIPCameraEditDialog() { closeWindow("ipCameraEditDialog") }
    function closeSettingsDialog() { closeWindow("settingsDialog") }
    function closeCallWindow() { closeWindow("callWindow") }
    function closeCameraViewWindow() { closeWindow("cameraViewWindow") }
    function closePhotoViewWindow() { closeWindow("photoViewWindow") }
    function closeSystemSynchronizationDialog() { closeWindow("systemSynchronizationDialog") }
    function closeErrorMessageDialog() { closeWindow("errorMessageDialog") }

    function minimizeLoginWindow() {
        if (loginWindow)
            loginWindow.showMinimized()
    }
    function minimizeMainWindow() {
        if (mainWindow)
            mainWindow.showMinimized()
    }

    function hideIPCameraViewWindows() {
        for (var url in ipCameraWindowMapping) {
            if (ipCameraWindowMapping[url])
                ipCameraWindowMapping[url].hide()
        }
    }

    function closeIPCameraViewWindows() {
        var urls = Object.keys(ipCameraWindowMapping)
        for (var i = 0; i < urls.length; ++i) {
            var window = ipCameraWindowMapping[urls[i]]
            delete ipCameraWindowMapping[urls[i]]
            if (window) {
                window.videoStreamingStopped.disconnect(onIPCameraStreamingStopped)
                window.close()
                window.destroy()
            }
        }
    }

    // ---- groups ------------------------------------------------------------------------------

    // Every window except the error message box.
    function closeAllOpenedWindows() {
        closeLoginWindow()
        closeIPCameraEditDialog()
        closeMainWindow()
        closeCallWindow()
        closeCameraViewWindow()
        closeIPCameraViewWindows()
        closePhotoViewWindow()
        closeServerFinderDialog()
        closeSettingsDialog()
        closeSystemSynchronizationDialog()
    }

    function hideAllOpenWindows() {
        hideLoginWindow()
        hideIPCameraEditDialog()
        hideMainWindow()
        hideCallWindow()
        hideCameraViewWindow()
        hideIPCameraViewWindows()
        hidePhotoViewWindow()
        hideServerFinderDialog()
        hideSettingsDialog()
        hideSystemSynchronizationDialog()
    }

    // Hides what the main window opened and shows the login window without activating it.
    function returnToLoginWindow() {
        hideIPCameraEditDialog()
        hideMainWindow()
        hideCallWindow()
        hideCameraViewWindow()
        hideIPCameraViewWindows()
        hidePhotoViewWindow()
        hideServerFinderDialog()
        hideSettingsDialog()
        showLoginWindow(false)
    }
}
