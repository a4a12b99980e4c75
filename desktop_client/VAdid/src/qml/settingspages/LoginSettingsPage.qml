import QtQuick 2.15
import controls 1.0

// The login data. Edits stay in the form until the dialog saves them.
Item {
    id: page

    readonly property alias serverName: body.serverName
    readonly property alias userName: body.userName
    readonly property alias password: body.password
    readonly property alias autologinChecked: body.autologinChecked
    readonly property alias loginBody: body

    function setLoginData(server, user, password, autoLogin) {
        body.setLoginData(server, user, password, autoLogin)
    }

    LoginBody {
        id: body
        objectName: "loginBody"
        anchors.fill: parent
        loginBodyHeight: layout.sizeFromGridCount(12)
    }
}
