import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import design 1.0

// The login form: server (with the server finder), user name, password and automatic login.
// The four properties always hold what the form shows; setLoginData fills the form. Return
// (or Enter) in the password field emits submitted().
Item {
    id: body

    property bool showScrollBar: true
    // The height of the form; it scrolls when the area is lower.
    property real loginBodyHeight: scrollArea.height
    property string serverName
    property string userName
    property string password
    property bool autologinChecked: false

    readonly property alias scrollArea: scrollArea

    signal submitted()

    function setLoginData(loginServerName, loginUserName, loginPassword, bAutoLogin) {
        var form = scrollArea.item
        form.serverField.text = loginServerName
        form.userNameField.text = loginUserName
        form.passwordField.text = loginPassword
        form.autoLoginCheckBox.checked = bAutoLogin
    }

    // The finder is listened to from its opening until it is answered.
    Connections {
        id: finderConnection
        target: null
        ignoreUnknownSignals: true
        function onServerSelected(serverIPAddress, serverName) {
            finderConnection.target = null
            scrollArea.item.serverField.text = serverIPAddress
        }
        function onDismissed() {
            finderConnection.target = null
        }
    }

    HeaderText {
        id: header
        objectName: "loginHeader"
        width: parent.width
        text: qsTr("Login") + translationHelper.translationTrigger
    }

    ScrollArea {
        id: scrollArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: layout.gridSpacing
        anchors.bottom: parent.bottom
        showScrollBar: body.showScrollBar

        sourceComponent: Rectangle {
            id: form

            readonly property alias serverField: serverField
            readonly property alias userNameField: userNameField
            readonly property alias passwordField: passwordField
            readonly property alias autoLoginCheckBox: autoLoginCheckBox

            readonly property real rowHeight: layout.gridItemSize + layout.gridSpacing
            readonly property real fieldHeight: layout.gridItemSize - layout.pixelPos(10)
            readonly property real inset: layout.gridItemSize / 2

            function rowY(row) { return layout.posFromInternalGridPos(row) }

            height: body.loginBodyHeight
            color: design.f_03

            NativeRenderedText {
                x: form.inset
                y: form.rowY(0) + layout.pixelPos(11)
                width: form.width - 2 * form.inset
                elide: Text.ElideRight
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
                text: qsTr("Server") + translationHelper.translationTrigger
            }
            TextField {
                id: serverField
                objectName: "serverField"
                x: form.inset
                y: form.rowY(1) + layout.pixelPos(5)
                width: form.width - layout.gridItemSize - height
                height: form.fieldHeight
                // The field's own font replaces the style's: the family is set here too.
                font.family: design.fontFamily
                font.pixelSize: layout.fontPixelSize(13)
                style: CustomTextFieldStyle {}
                onTextChanged: body.serverName = text
            }
            ServerFinderButton {
                objectName: "serverFinderButton"
                x: serverField.x + serverField.width
                y: serverField.y
                width: serverField.height
                height: serverField.height
                // The finder belongs to the window that holds the form.
                onClicked: finderConnection.target =
                           windowManager.showServerFinderDialogFor(Window.window)
            }

            NativeRenderedText {
                x: form.inset
                y: form.rowY(2) + layout.pixelPos(11)
                width: form.width - 2 * form.inset
                elide: Text.ElideRight
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
                text: qsTr("User name") + translationHelper.translationTrigger
            }
            TextField {
                id: userNameField
                objectName: "userNameField"
                x: form.inset
                y: form.rowY(3) + layout.pixelPos(5)
                width: form.width - layout.gridItemSize
                height: form.fieldHeight
                // The field's own font replaces the style's: the family is set here too.
                font.family: design.fontFamily
                font.pixelSize: layout.fontPixelSize(13)
                style: CustomTextFieldStyle {}
                onTextChanged: body.userName = text
            }

            NativeRenderedText {
                x: form.inset
                y: form.rowY(4) + layout.pixelPos(11)
                width: form.width - 2 * form.inset
                elide: Text.ElideRight
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
                text: qsTr("Password") + translationHelper.translationTrigger
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                x: form.inset
                y: form.rowY(5) + layout.pixelPos(5)
                width: form.width - layout.gridItemSize
                height: form.fieldHeight
                echoMode: TextInput.Password
                maximumLength: 2000
                // The field's own font replaces the style's: the family is set here too.
                font.family: design.fontFamily
                font.pixelSize: layout.fontPixelSize(13)
                style: CustomTextFieldStyle {}
                onTextChanged: body.password = text
                onAccepted: body.submitted()
            }

            CheckBox {
                id: autoLoginCheckBox
                objectName: "autoLoginCheckBox"
                x: form.inset
                y: form.rowY(7) + layout.pixelPos(8)
                width: form.width - 2 * form.inset
                text: qsTr("Automatic login") + translationHelper.translationTrigger
                style: CustomCheckBoxStyle {}
                onCheckedChanged: body.autologinChecked = checked
            }
        }
    }
}
