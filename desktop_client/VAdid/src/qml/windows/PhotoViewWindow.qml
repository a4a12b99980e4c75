import QtQuick 2.15
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0
import uiengine 1.0

// The door-image window: the stored images one page at a time. The page shown and the
// image selected elsewhere (uiState.currentPhotoId) follow each other.
WidgetWindow {
    id: window

    windowType: LocalSettings.WindowTypePhotoView

    readonly property real commandRowHeight: 2 * layout.gridItemSize + 2 * layout.gridSpacing
    // The id of the page shown; -1 without one.
    readonly property int currentImageId: photoList.currentItem ? photoList.currentItem.imageId : -1
    // The first page change after creation is the list taking its first row, not a choice.
    property bool firstPageChangeSeen: false
    property bool movingToPhoto: false

    caption: photoList.currentItem
             ? photoList.currentItem.imageName + " | "
               + Qt.formatDateTime(photoList.currentItem.imageDate, "dd.MM.yyyy | hh:mm")
             : ""

    // Moves the list to the image; nothing when it is the current page already (the list may
    // still be on its way there). The pages passed while moving are no choice of the user.
    function showPhotoId(id) {
        var index = backend.imageModel.indexOfImageId(id)
        if (index < 0 || index === photoList.currentIndex)
            return
        movingToPhoto = true
        photoList.positionViewAtIndex(index, ListView.SnapPosition)
        photoList.currentIndex = index
        movingToPhoto = false
    }

    function askToDelete() {
        var query = windowManager.showMessageBoxQuery(
                    qsTr("Confirmation required"), qsTr("Do you really want to delete the photo?"),
                    qsTr("Delete"), qsTr("Cancel"), window)
        if (query)
            query.accepted.connect(function () { backend.deletePhotos([uiState.currentPhotoId]) })
    }

    onCloseClicked: {
        saveDialog.closeFileDialog()
        window.close()
    }

    onVisibleChanged: {
        if (!visible)
            saveDialog.closeFileDialog()
    }

    Component.onCompleted: {
        saveDialog.setStayOnTopFlag(windowManager.applicationWindowsStayOnTop)
        showPhotoId(uiState.currentPhotoId)
    }

    Connections {
        target: uiState
        function onCurrentPhotoIdChanged() { window.showPhotoId(uiState.currentPhotoId) }
    }

    Connections {
        target: windowManager
        function onApplicationWindowsStayOnTopChanged() {
            saveDialog.setStayOnTopFlag(windowManager.applicationWindowsStayOnTop)
        }
    }

    QmlQFileDialog {
        id: saveDialog
        objectName: "saveDialog"
        selectExisting: false
        selectFolder: false
        selectMultiple: false
        nameFilters: ["PNG (*.png)", "JPG (*.jpg)"]
        selectedNameFilter: "PNG (*.png)"
        onAccepted: imageHandler.saveImage(window.currentImageId, fileUrl)
    }

    ListView {
        id: photoList
        objectName: "photoList"
        x: window.contentContainer.x
        y: window.contentContainer.y
        width: window.contentContainer.width
        height: window.contentContainer.height - 2 * window.commandRowHeight
        clip: true
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        highlightMoveDuration: 300
        model: backend.imageModel

        delegate: Item {
            readonly property int imageId: modelData_ImageId
            readonly property string imageName: modelData_ImageName
            readonly property var imageDate: modelData_ImageDate

            width: photoList.width
            height: photoList.height

            Image {
                anchors.fill: parent
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                source: "image://ArchiveImageProvider/" + parent.imageId
            }
        }

        onCurrentItemChanged: {
            if (!window.firstPageChangeSeen) {
                window.firstPageChangeSeen = true
                return
            }
            if (window.movingToPhoto)
                return
            uiState.currentPhotoId = currentItem ? currentItem.imageId : -1
        }
        // Pages as wide as the list: a new width keeps the page, not the pixel position.
        onWidthChanged: {
            if (currentIndex >= 0)
                positionViewAtIndex(currentIndex, ListView.SnapPosition)
        }
        onCountChanged: {
            if (count === 0)
                window.close()
            else if (currentIndex > count - 1)
                currentIndex = count - 1
        }
    }

    WidgetCommandButton {
        objectName: "previousButton"
        x: photoList.x
        anchors.verticalCenter: photoList.verticalCenter
        width: layout.gridItemSize
        height: layout.gridItemSize
        icon: "pfeil_links"
        pushedColor: design.f_03
        enabled: photoList.currentIndex > 0
        opacity: enabled ? 1 : 0.3
        onClicked: photoList.currentIndex = photoList.currentIndex - 1
    }

    WidgetCommandButton {
        objectName: "nextButton"
        x: photoList.x + photoList.width - width
        anchors.verticalCenter: photoList.verticalCenter
        width: layout.gridItemSize
        height: layout.gridItemSize
        icon: "pfeil_rechts"
        pushedColor: design.f_03
        enabled: photoList.currentIndex >= 0 && photoList.currentIndex < photoList.count - 1
        opacity: enabled ? 1 : 0.3
        onClicked: photoList.currentIndex = photoList.currentIndex + 1
    }

    Row {
        id: commandRow
        objectName: "commandRow"
        x: window.contentContainer.x
        y: window.contentContainer.y + window.contentContainer.height - height
        width: window.contentContainer.width
        height: window.commandRowHeight
        spacing: layout.gridSpacing

        WidgetCommandButton {
            objectName: "deleteButton"
            width: (commandRow.width - commandRow.spacing) / 2
            height: commandRow.height
            icon: "loeschen_primaer"
            pushedColor: design.f_01
            onClicked: window.askToDelete()
        }
        WidgetCommandButton {
            objectName: "saveButton"
            width: (commandRow.width - commandRow.spacing) / 2
            height: commandRow.height
            icon: "speichern_primaer"
            pushedColor: design.f_01
            onClicked: saveDialog.showFileDialog(window)
        }
    }
}
