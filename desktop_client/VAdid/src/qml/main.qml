import QtQuick 2.15
import backend 1.0
import uiengine 1.0
import design 1.0
import windows 1.0

// The root document: the objects every window shares (design, interface state, fonts,
// window manager), the choice between the login and the main window, and the windows and
// message boxes that the back end's and the engine's signals call for.
Item {
    id: rootItem

    // The design in use; switching it switches every open window at once.
    property QtObject design: settings.designIsBlack ? designBlack : designWhite

    DesignWhite { id: designWhite }
    DesignBlack { id: designBlack }

    QtObject {
        id: uiState
        // The door image shown or selected, shared by the image list and the photo window.
        property int currentPhotoId: -1
        // Hover effects only without a touch screen (decided once at start).
        property bool enableHover: false
    }

    FontLoader {
        id: regularFont
        source: "qrc:///fonts/OpenSans-Regular.ttf"
    }
    FontLoader {
        id: boldFont
        source: "qrc:///fonts/OpenSans-Bold.ttf"
    }

    WindowManager {
        id: windowManager
        objectName: "windowManager"
        parentItem: rootItem
        applicationWindowsStayOnTop: settings.applicationStaysOnTop
        panelMode: settings.panelMode
    }

    QtObject {
        id: appDisplayManager

        // Shows the main window while logged in, else the login window. The first window of
        // a start is never activated; later calls (a tray click) bring it to the front.
        function updateApplicationWindowsVisibleState() {
            var loggedIn = backend.loginStatus === Backend.RPCLoginStatusOK
            var startupDone = uiEngine.startupDone
            var startMinimized = settings.applicationStartMinimized
            var activate = startupDone

            if (loggedIn) {
                windowManager.closeErrorMessageDialog()
                var mainWindow = windowManager.showMainWindow(activate)
                windowManager.activeDialogMainWindow = mainWindow
                if (mainWindow)
                    mainWindow.init()
                if (!startupDone) {
                    uiEngine.startupDone = true
                    if (startMinimized)
                        windowManager.minimizeMainWindow()
                }
                windowManager.hideLoginWindow()
            } else {
                windowManager.hideMainWindow()
                var loginWindow = windowManager.showLoginWindow(activate)
                windowManager.activeDialogMainWindow = loginWindow
                if (!startupDone) {
                    // With automatic login, start-up ends when the login ends.
                    if (!settings.autoLoginEnabled)
                        uiEngine.startupDone = true
                    if (startMinimized)
                        windowManager.minimizeLoginWindow()
                }
            }
        }
    }

    function showMessage(title, message) {
        return windowManager.showErrorMessage(title, message, windowManager.activeDialogMainWindow)
    }

    Connections {
        target: backend

        function onCallStateChanged() {
            var state = backend.callState
            if (state === Backend.CallStateConnecting || state === Backend.CallStateRinging
                    || state === Backend.CallStateBackground)
                windowManager.showCallWindow()
        }
        function onCallVideoFeedActiveChanged() {
            if (backend.callVideoFeedActive)
                windowManager.showCallWindow()
        }
        function onLoginFailed(status) {
            switch (status) {
            case Backend.RPCLoginStatusOK:
                return
            case Backend.RPCLoginStatusErrorLogin:
                showMessage(qsTr("Error login"), qsTr("Invalid user name or password."))
                break
            case Backend.RPCLoginStatusErrorConnect:
                showMessage(qsTr("Error connect"), qsTr("Unable to connect to server."))
                break
            case Backend.RPCLoginStatusErrorVersion:
                // The version check reports it.
                break
            case Backend.RPCLoginStatusErrorType:
                showMessage(qsTr("Error incompatible"), qsTr("This client is not compatible."))
                break
            case Backend.RPCLoginStatusErrorAccInUse: {
                var query = windowManager.showMessageBoxQuery(
                            qsTr("Error account in use"), qsTr("Account already in use!\nForce login?"),
                            qsTr("OK"), qsTr("Cancel"), windowManager.activeDialogMainWindow)
                if (query) {
                    query.accepted.connect(function () {
                        backend.doLogin(settings.serverName, settings.userName, settings.password,
                                        true, settings.autoLoginEnabled)
                    })
                }
                break
            }
            default:
                showMessage(qsTr("Error unknown"), qsTr("Unknown error."))
                break
            }
            uiEngine.startupDone = true
        }
        function onLoginStatusChanged() {
            appDisplayManager.updateApplicationWindowsVisibleState()
        }
        function onActiveObservationIdChanged() {
            if (backend.activeObservationId !== "")
                windowManager.showCameraViewWindow()
        }
        function onObservationStartFailed(errorCode) {
            var window = windowManager.showCameraViewWindow()
            if (window)
                window.notifyObservationStartError(errorCode)
        }
        // The call window closes by itself after a call that never started; this says why.
        function onCallStartFailed() {
            showMessage(qsTr("Error call"), qsTr("Unable to establish call."))
        }
        function onSystemDisconnect() {
            uiEngine.startupDone = true
            windowManager.returnToLoginWindow()
            appDisplayManager.updateApplicationWindowsVisibleState()
            showMessage(qsTr("Error sip connection lost"), qsTr("Connection to server lost."))
        }
        function onClientVersionCheckTypeChanged(status) {
            switch (status) {
            case Backend.ClientVersionCheckStatusTypeWrongVersion: {
                var systemVersion = backend.systemVersion
                var requiredVersion = backend.requiredClientVersion
                // One pass, so that a version text holding "%2" stays as it is.
                var message = qsTr("System Version %1 requires Client Version %2!").replace(
                            /%([12])/g, function (marker, n) {
                                return n === "1" ? systemVersion : requiredVersion
                            })
                windowManager.showSystemSynchronizationDialog(qsTr("Error version"), message)
                break
            }
            case Backend.ClientVersionCheckStatusTypeClientNotSupported:
                showMessage(qsTr("Error client support"), qsTr("Client not supported."))
                break
            case Backend.ClientVersionCheckStatusTypeVersionCheckFailed:
                showMessage(qsTr("Error connect"), qsTr("Unable to connect to server."))
                break
            case Backend.ClientVersionCheckStatusTypeOk:
                windowManager.closeSystemSynchronizationDialog()
                break
            }
        }
    }

    // A save that did not reach the settings file: the message of an unspecified error with
    // the file below it; the program goes on.
    Connections {
        target: settings

        function onSaveFailed(failure) {
            showStartUpError(UIEngine.ErrorMessageUnspecified, failure, false)
        }
    }

    Connections {
        target: uiEngine

        function onShowApplicationRequested() {
            appDisplayManager.updateApplicationWindowsVisibleState()
        }
        function onShowErrorMessageRequested(errorMessage) {
            showStartUpError(errorMessage, "", false)
        }
        function onShowStartErrorMessageRequested(errorMessage, failure) {
            showStartUpError(errorMessage, failure, true)
        }
    }

    // A start-up error. The program cannot go on without its SIP port or a sound device, nor
    // with a client that did not start (`failed`): it ends once the user has seen the
    // message. What failed is shown below the general message. A later error that the program
    // outlives comes the same way, unspecified and not `failed`.
    function showStartUpError(errorMessage, failure, failed) {
        var fatal = true
        var box
        switch (errorMessage) {
        case UIEngine.ErrorMessageSIPPortInUse:
            box = showMessage(qsTr("Error sip port in use"), qsTr("Cannot open SIP port."))
            break
        case UIEngine.ErrorMessageNoAudioDevice:
            box = showMessage(qsTr("Error no audio device"), qsTr("No audio device found."))
            break
        default:
            fatal = failed
            box = showMessage(qsTr("Error unknown"),
                              failure ? qsTr("Unknown error.") + "\n\n" + failure
                                      : qsTr("Unknown error."))
            break
        }
        if (!fatal || !box)
            return
        var onAccepted = function () {
            detach()
            Qt.quit()
        }
        var onRejected = function () { detach() }
        var detach = function () {
            box.accepted.disconnect(onAccepted)
            box.rejected.disconnect(onRejected)
        }
        box.accepted.connect(onAccepted)
        box.rejected.connect(onRejected)
    }

    Component.onCompleted: {
        uiState.enableHover = !uiEngine.touchMonitorAvailable()
        appDisplayManager.updateApplicationWindowsVisibleState()
        backend.setLoginData(settings.serverName, settings.userName, settings.password, false,
                             settings.autoLoginEnabled)
    }
}
