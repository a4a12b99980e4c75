import QtQuick 2.15
import backend 1.0
import controls 1.0

// The in-home and IP cameras: a click starts an observation or opens the IP camera's window,
// the star makes the camera a favourite of the dashboard.
TabPage {
    id: page

    tabText: qsTr("Cameras") + translationHelper.translationTrigger

    onVisibleChanged: if (visible) backend.requestCameraListData()
    Component.onCompleted: if (visible) backend.requestCameraListData()

    ListViewDecorated {
        id: list
        objectName: "cameraList"
        anchors.fill: parent
        model: backend.cameraModel
        delegate: GenericListItem {
            readonly property bool ipCamera: modelData_CameraType === CameraModel.CameraTypeIP

            function storedFavorite() {
                return ipCamera ? settings.isIPCameraFavorite(modelData_CameraUniqueId)
                                : settings.isCameraFavorite(modelData_CameraUniqueId)
            }

            objectName: "cameraRow_" + index
            width: ListView.view.width
            text: modelData_CameraName
            iconName: ipCamera ? "ip_kamera" : "kamera"
            showFavorite: true
            favorite: storedFavorite()

            onActivated: {
                list.index = index
                if (ipCamera)
                    windowManager.showIPCameraViewWindow(modelData_CameraUrl, modelData_CameraName)
                else
                    backend.startCameraObservation(modelData_CallNumber)
            }
            onFavoriteClicked: {
                if (ipCamera)
                    settings.setIPCameraFavorite(modelData_CameraUniqueId, !favorite)
                else
                    settings.setCameraFavorite(modelData_CameraUniqueId, !favorite)
                favorite = storedFavorite()
            }
        }
    }
}
