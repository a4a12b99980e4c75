import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0
import settingspages 1.0

// The settings dialog: a row of page buttons and the current page. Most pages change their
// setting at once; Save stores everything together with the login data, Cancel and the close
// button reload the stored values and so undo what was not saved. The dialog always opens on
// the login page, filled from the settings.
WindowDecorated {
    id: window

    // The name of the current page (see showPage).
    property string currentPage: "login"
    // True: the right-hand button saves; false: it logs off.
    property bool showSave: true
    // Whether the two bottom buttons are shown.
    property bool showButtons: true

    readonly property alias loginPage: loginPage

    windowType: LocalSettings.WindowTypeSettings
    showWindowTitle: true
    customWindowTitle: qsTr("Settings") + translationHelper.translationTrigger
    modality: Qt.WindowModal
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowCloseButtonHint

    function showPage(name) {
        currentPage = name
        showSave = name !== "license" && name !== "logout"
        showButtons = name !== "license"
    }

    // Drops every change that was not saved and closes.
    function cancel() {
        settings.readSettings()
        close()
    }

    function save() {
        settings.serverName = loginPage.serverName
        settings.userName = loginPage.userName
        settings.password = loginPage.password
        settings.autoLoginEnabled = loginPage.autologinChecked
        settings.writeSettings()
        close()
    }

    function logOff() {
        settings.readSettings()
        close()
        backend.doLogout()
    }

    onVisibleChanged: {
        if (visible) {
            showPage("login")
            loginPage.setLoginData(settings.serverName, settings.userName, settings.password,
                                   settings.autoLoginEnabled)
        }
    }
    onCloseClicked: cancel()

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(641)))
        maximumHeight = Math.round(layout.pixelPos(721))
        height = maximumHeight
        minimumHeight = Math.round(layout.pixelPos(441))
    }

    // ---- page buttons

    Row {
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(1)
        spacing: layout.gridSpacing

        CustomToolButton {
            objectName: "loginPageButton"
            icon: "login"
            active: window.currentPage === "login"
            onClicked: window.showPage("login")
        }
        CustomToolButton {
            objectName: "generalPageButton"
            icon: "einstellungen"
            active: window.currentPage === "general"
            onClicked: window.showPage("general")
        }
        CustomToolButton {
            objectName: "audioPageButton"
            icon: "audio"
            visible: backend.clientAudioInputEnabled || backend.clientAudioOutputDuringCallEnabled
            active: window.currentPage === "audio"
            onClicked: window.showPage("audio")
        }
        CustomToolButton {
            objectName: "ringtonePageButton"
            icon: "klingeltoene"
            visible: backend.clientAudioOutputRingtoneEnabled
            active: window.currentPage === "ringtone"
            onClicked: window.showPage("ringtone")
        }
        CustomToolButton {
            objectName: "ipCameraPageButton"
            icon: "ip_kamera"
            active: window.currentPage === "ipCamera"
            onClicked: window.showPage("ipCamera")
        }
        CustomToolButton {
            objectName: "designPageButton"
            icon: "skinning"
            active: window.currentPage === "design"
            onClicked: window.showPage("design")
        }
        CustomToolButton {
            objectName: "languagePageButton"
            icon: "sprachen"
            active: window.currentPage === "language"
            onClicked: window.showPage("language")
        }
        CustomToolButton {
            objectName: "licensePageButton"
            icon: "systeminformationen"
            active: window.currentPage === "license"
            onClicked: window.showPage("license")
        }
    }
    CustomToolButton {
        objectName: "logoutPageButton"
        x: layout.xPosFromGridPos(window.winGridHCount - 1)
        y: layout.yPosFromGridPos(1)
        icon: "logout"
        active: window.currentPage === "logout"
        onClicked: window.showPage("logout")
    }

    // ---- pages

    Item {
        id: pageArea
        objectName: "pageArea"
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(2)
        width: window.width - x - layout.rightBorderMargin
        // Two cells and a gap are left for the bottom buttons; the licence page has none.
        height: window.height - y - layout.bottomBorderMargin
                - (window.currentPage === "license" ? layout.gridSpacing
                                                    : layout.sizeFromGridCount(2))

        LoginSettingsPage {
            id: loginPage
            objectName: "loginPage"
            anchors.fill: parent
            visible: window.currentPage === "login"
        }
        GeneralSettingsPage {
            objectName: "generalPage"
            anchors.fill: parent
            visible: window.currentPage === "general"
        }
        AudioSettingsPage {
            objectName: "audioPage"
            anchors.fill: parent
            visible: window.currentPage === "audio"
        }
        RingtoneSettingsPage {
            objectName: "ringtonePage"
            anchors.fill: parent
            visible: window.currentPage === "ringtone"
        }
        IPCameraSettingsPage {
            objectName: "ipCameraPage"
            anchors.fill: parent
            visible: window.currentPage === "ipCamera"
        }
        DesignSettingsPage {
            objectName: "designPage"
            anchors.fill: parent
            visible: window.currentPage === "design"
        }
        LanguageSettingsPage {
            objectName: "languagePage"
            anchors.fill: parent
            visible: window.currentPage === "language"
        }
        LicenseSettingsPage {
            objectName: "licensePage"
            anchors.fill: parent
            visible: window.currentPage === "license"
        }
        LogoutSettingsPage {
            objectName: "logoutPage"
            anchors.fill: parent
            visible: window.currentPage === "logout"
        }
    }

    // ---- bottom buttons

    Button {
        objectName: "cancelButton"
        x: layout.xPosFromGridPos(0)
        y: window.height - layout.bottomBorderMargin - height
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        visible: window.showButtons
        text: qsTr("Cancel") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: window.cancel()
    }
    Button {
        objectName: "acceptButton"
        x: layout.xPosFromGridPos(window.winGridHCount - 4)
        y: window.height - layout.bottomBorderMargin - height
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        visible: window.showButtons
        isDefault: true
        text: (window.showSave ? qsTr("Save") : qsTr("Log off")) + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            if (window.showSave)
                window.save()
            else
                window.logOff()
        }
    }
}
