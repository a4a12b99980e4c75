import QtQuick 2.15
import backend 1.0
import controls 1.0

// The dashboard: the quick actions (ringer mute, open the last door, light) and the
// favourites. Each row gives one command; a row of an unknown kind stays empty.
TabPage {
    id: page

    tabText: qsTr("Start") + translationHelper.translationTrigger

    // The favourites are resolved against the contact and camera lists: fresh lists refresh
    // them.
    function requestLists() {
        backend.requestContactListData()
        backend.requestCameraListData()
    }

    onVisibleChanged: if (visible) requestLists()
    Component.onCompleted: if (visible) requestLists()

    ListViewDecorated {
        id: list
        objectName: "dashboardList"
        anchors.fill: parent
        model: backend.dashboardModel
        delegate: Item {
            id: row

            readonly property int command: modelData_Command
            readonly property bool known: command >= DashboardCommands.MuteRingtone
                                          && command <= DashboardCommands.StartIPCameraObservation

            width: ListView.view.width
            height: layout.gridItemSize + layout.gridSpacing

            GenericListItem {
                objectName: "dashboardRow_" + index
                anchors.fill: parent
                visible: row.known
                iconName: {
                    switch (row.command) {
                    case DashboardCommands.MuteRingtone: return "rufton_aus"
                    case DashboardCommands.OpenLastDoor: return "tuer_oeffnen_primaer"
                    case DashboardCommands.SwitchLight: return "licht_primaer"
                    case DashboardCommands.CallContact: return "tuer"
                    case DashboardCommands.StartInHomeCameraObservation: return "kamera"
                    case DashboardCommands.StartIPCameraObservation: return "ip_kamera"
                    }
                    return ""
                }
                text: {
                    switch (row.command) {
                    case DashboardCommands.MuteRingtone:
                        return qsTr("Ringtone mute") + translationHelper.translationTrigger
                    case DashboardCommands.OpenLastDoor:
                        return qsTr("Open last door") + translationHelper.translationTrigger
                    case DashboardCommands.SwitchLight:
                        return qsTr("Light switch") + translationHelper.translationTrigger
                    case DashboardCommands.CallContact:
                    case DashboardCommands.StartInHomeCameraObservation:
                    case DashboardCommands.StartIPCameraObservation:
                        return modelData_FavoriteName
                    }
                    return ""
                }
                active: row.command === DashboardCommands.MuteRingtone && settings.ringerMute
                enabled: row.command !== DashboardCommands.OpenLastDoor || backend.lastCallAvailable

                onActivated: {
                    list.index = index
                    switch (row.command) {
                    case DashboardCommands.MuteRingtone:
                        settings.ringerMute = !settings.ringerMute
                        break
                    case DashboardCommands.OpenLastDoor:
                        backend.openDoor("")
                        break
                    case DashboardCommands.SwitchLight:
                        backend.switchLight()
                        break
                    case DashboardCommands.CallContact:
                        backend.doCall(modelData_FavoriteCallNumber, modelData_FavoriteName)
                        break
                    case DashboardCommands.StartInHomeCameraObservation:
                        backend.startCameraObservation(modelData_FavoriteCallNumber)
                        break
                    case DashboardCommands.StartIPCameraObservation:
                        windowManager.showIPCameraViewWindow(modelData_FavoriteCameraUrl,
                                                             modelData_FavoriteName)
                        break
                    }
                }
            }
        }
    }
}
