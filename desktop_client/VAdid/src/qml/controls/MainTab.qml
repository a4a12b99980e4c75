import QtQuick 2.15
import uiengine 1.0
import tabpages 1.0

// The main window's tab area: a column of navigation icons, the current page, and below the
// photos page a bar to delete or save the selected images.
Item {
    id: tab

    enum Page { Dashboard, Contacts, Cameras, Photos }

    property int currentPage: MainTab.Dashboard
    readonly property string currentTabText: pages[currentPage] ? pages[currentPage].tabText : ""
    readonly property var pages: [dashboardPage, contactPage, cameraPage, photoPage]
    // The selected rows of the photos page.
    readonly property alias selectedPhotos: photoPage.selectedPhotos
    // The window that the delete query belongs to.
    property var parentWindow: null

    function resetCurrentTab() {
        currentPage = MainTab.Dashboard
    }

    // The window goes away: so does the save dialog.
    function parentClosed() {
        saveDialog.closeFileDialog()
    }

    function askToDeletePhotos() {
        var message = selectedPhotos.count > 1
                ? qsTr("Do you really want to delete the selected photos?")
                : qsTr("Do you really want to delete the selected photo?")
        var query = windowManager.showMessageBoxQuery(qsTr("Confirmation required"), message,
                                                      qsTr("Delete"), qsTr("Cancel"),
                                                      parentWindow)
        if (query)
            query.accepted.connect(function () { backend.deletePhotos(photoPage.selectedImageIds()) })
    }

    Connections {
        target: backend
        function onSystemDisconnect() { tab.resetCurrentTab() }
    }

    Column {
        id: navigation
        width: layout.gridItemSize + layout.gridSpacing
        spacing: layout.gridSpacing

        Repeater {
            model: [
                { icon: "start", name: "dashboardIcon" },
                { icon: "tueren", name: "contactsIcon" },
                { icon: "kameras", name: "camerasIcon" },
                { icon: "bildspeicher", name: "photosIcon" }
            ]
            delegate: MenuIcon {
                objectName: modelData.name
                icon: modelData.icon
                active: tab.currentPage === index
                enabled: index === MainTab.Contacts ? backend.allowDoorDirectCall
                       : index === MainTab.Cameras ? backend.allowObservation : true
                onPressed: tab.currentPage = index
            }
        }
    }

    Rectangle {
        id: pageArea
        objectName: "pageArea"
        anchors.left: navigation.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: design.f_03

        DashboardList {
            id: dashboardPage
            objectName: "dashboardPage"
            anchors.fill: parent
            visible: tab.currentPage === MainTab.Dashboard
        }
        ContactList {
            id: contactPage
            objectName: "contactPage"
            anchors.fill: parent
            visible: tab.currentPage === MainTab.Contacts
        }
        CameraList {
            id: cameraPage
            objectName: "cameraPage"
            anchors.fill: parent
            visible: tab.currentPage === MainTab.Cameras
        }
        DoorImageList {
            id: photoPage
            objectName: "photoPage"
            anchors.fill: parent
            visible: tab.currentPage === MainTab.Photos
        }
    }

    Rectangle {
        id: photoBar
        objectName: "photoBar"
        y: parent.height
        width: parent.width
        height: layout.gridItemSize
        color: design.f_05
        visible: tab.currentPage === MainTab.Photos

        MenuIcon {
            objectName: "deletePhotosIcon"
            x: parent.width - 3 * (layout.gridItemSize + layout.gridSpacing)
            icon: "papierkorb"
            mouseOverEffect: true
            enabled: tab.selectedPhotos.count > 0
            onPressed: tab.askToDeletePhotos()
        }
        MenuIcon {
            objectName: "savePhotosIcon"
            x: parent.width - 2 * (layout.gridItemSize + layout.gridSpacing)
            icon: "speichern"
            mouseOverEffect: true
            enabled: tab.selectedPhotos.count > 0
            onPressed: saveDialog.showFileDialog(tab.parentWindow)
        }
    }

    QmlQFileDialog {
        id: saveDialog
        objectName: "photoSaveDialog"
        selectExisting: false
        selectFolder: false
        selectMultiple: false
        nameFilters: ["PNG (*.png)", "JPG (*.jpg)"]
        selectedNameFilter: "PNG (*.png)"
        onAccepted: imageHandler.saveImages(photoPage.selectedImageIds(), fileUrl)
    }
}
