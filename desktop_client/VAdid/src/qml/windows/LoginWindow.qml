import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0

// The program's window while the client is not logged in: the login form, Cancel and Log In,
// and a busy cloak over the form while the program starts or a login runs. Return in the
// password field logs in as Log In does, unless the cloak is up.
WindowDecorated {
    id: window

    readonly property alias loginBody: loginBody
    readonly property bool busy: backend.loginInProgress || !uiEngine.startupDone

    windowType: LocalSettings.WindowTypeLogin
    title: "Orvy - Login"
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    function cancel() {
        if (backend.loginInProgress) {
            backend.cancelLogin()
            uiEngine.startupDone = true
        } else {
            Qt.quit()
        }
    }

    // The typed data, the password included, is stored before the login starts, so the next
    // start shows it.
    function logIn() {
        var server = loginBody.serverName
        var user = loginBody.userName
        var password = loginBody.password
        var autoLogin = loginBody.autologinChecked
        settings.autoLoginEnabled = autoLogin
        settings.serverName = server
        settings.userName = user
        settings.password = password
        settings.writeSettings()
        backend.doLogin(server, user, password, false, autoLogin)
    }

    onVisibleChanged: {
        if (visible)
            loginBody.setLoginData(settings.serverName, settings.userName, settings.password,
                                   settings.autoLoginEnabled)
    }
    onCloseClicked: Qt.quit()

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(401)))
        setFixedHeight(Math.round(layout.pixelPos(561)))
    }

    Image {
        id: logo
        objectName: "logo"
        width: layout.sizeFromGridCount(3)
        height: Math.round(width * 20 / 112)
        x: window.width - layout.rightBorderMargin - width
        y: layout.windowTopBarHeight + layout.pixelPos(18)
        fillMode: Image.PreserveAspectFit
        source: design.getImage("vantor_logo", layout.highResDisplay)
    }

    LoginBody {
        id: loginBody
        objectName: "loginBody"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(2)
        width: window.width - x - layout.rightBorderMargin
        height: layout.sizeFromGridCount(9)
        showScrollBar: false
        onSubmitted: if (!window.busy) window.logIn()
    }

    Button {
        id: loginButton
        objectName: "loginButton"
        x: layout.xPosFromGridPos(5)
        y: layout.yPosFromGridPos(window.winGridVCount - 1)
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        isDefault: true
        text: qsTr("Log In") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: window.logIn()
    }

    // Covers everything below the logo while busy; Cancel stays above it.
    Rectangle {
        id: busyCloak
        objectName: "busyCloak"
        z: 10
        y: logo.y + logo.height
        width: window.width
        height: window.height - y
        color: design.colorBackground
        opacity: window.busy ? 0.6 : 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }

        MouseArea {
            anchors.fill: parent
            enabled: window.busy
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            cursorShape: Qt.WaitCursor
            onWheel: wheel.accepted = true
        }
    }

    Button {
        id: cancelButton
        objectName: "cancelButton"
        z: 11
        x: layout.xPosFromGridPos(0)
        y: loginButton.y
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        text: qsTr("Cancel") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: window.cancel()
    }
}
