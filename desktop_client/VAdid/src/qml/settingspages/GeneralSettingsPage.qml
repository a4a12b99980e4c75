import QtQuick 2.15

// The program's window behaviour. Each box writes its setting at once. In panel mode the
// program always stays on top and never starts minimised, so those two boxes are locked.
SettingsPage {
    id: page

    headerText: qsTr("General") + translationHelper.translationTrigger

    sourceComponent: Item {
        height: layout.sizeFromGridCount(12)

        Column {
            id: boxes
            width: parent.width
            spacing: layout.gridSpacing

            SettingBox {
                objectName: "autostartBox"
                width: boxes.width
                text: qsTr("Vantor PC Client starts automatically on system startup.")
                      + translationHelper.translationTrigger
                value: settings.applicationAutostart
                onChangeRequested: settings.applicationAutostart = checked
            }
            SettingBox {
                objectName: "staysOnTopBox"
                width: boxes.width
                enabled: !settings.panelMode
                text: qsTr("The application always stays on top.")
                      + translationHelper.translationTrigger
                value: settings.applicationStaysOnTop
                onChangeRequested: settings.applicationStaysOnTop = checked
            }
            SettingBox {
                objectName: "startMinimizedBox"
                width: boxes.width
                enabled: !settings.panelMode
                text: qsTr("Start minimized. Vantor PC Client starts in the task bar.")
                      + translationHelper.translationTrigger
                value: settings.applicationStartMinimized
                onChangeRequested: settings.applicationStartMinimized = checked
            }
            SettingBox {
                objectName: "notificationAreaBox"
                width: boxes.width
                text: qsTr("Show program icon in notification area.")
                      + translationHelper.translationTrigger
                value: settings.showIconInNotificationArea
                onChangeRequested: settings.showIconInNotificationArea = checked
            }
            SettingBox {
                objectName: "panelModeBox"
                width: boxes.width
                text: qsTr("Run application in panel mode.") + translationHelper.translationTrigger
                value: settings.panelMode
                onChangeRequested: {
                    if (checked) {
                        settings.applicationStartMinimized = false
                        settings.applicationStaysOnTop = true
                    }
                    settings.panelMode = checked
                }
            }
        }
        // The rest of the area.
        Rectangle {
            y: boxes.height + layout.gridSpacing
            width: parent.width
            height: Math.max(0, parent.height - y)
            color: design.f_03
        }
    }
}
