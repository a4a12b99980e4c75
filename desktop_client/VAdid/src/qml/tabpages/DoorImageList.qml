import QtQuick 2.15
import QtQml.Models 2.15
import controls 1.0

// The stored door images. A click opens the photo window on the image; the check mark
// selects images for the tab's delete and save buttons. The selection lives in the delegate
// model, so it survives page changes; it goes with the rows when the list is rebuilt.
TabPage {
    id: page

    // The selected rows (a group of the delegate model).
    readonly property alias selectedPhotos: selectedGroup
    // Image ids in the order they were selected; an id that is no longer selected is skipped
    // when the ids are collected.
    property var selectionOrder: []

    tabText: qsTr("Photos") + translationHelper.translationTrigger

    // The ids of the selected images, in the order the user selected them.
    function selectedImageIds() {
        var selected = {}
        for (var i = 0; i < selectedGroup.count; ++i)
            selected[selectedGroup.get(i).model.modelData_ImageId] = true
        var ids = []
        for (var j = 0; j < selectionOrder.length; ++j) {
            var id = selectionOrder[j]
            if (selected[id]) {
                ids.push(id)
                delete selected[id]
            }
        }
        // Rows selected some other way come last, in list order.
        for (var k = 0; k < selectedGroup.count; ++k) {
            var rest = selectedGroup.get(k).model.modelData_ImageId
            if (selected[rest])
                ids.push(rest)
        }
        return ids
    }

    function setSelected(attached, imageId, select) {
        var order = selectionOrder.filter(function (id) { return id !== imageId })
        if (select)
            order.push(imageId)
        selectionOrder = order
        attached.inSelected = select
    }

    onVisibleChanged: {
        if (visible) {
            backend.requestImageListData()
            list.view.positionViewAtBeginning()
        }
    }
    Component.onCompleted: if (visible) backend.requestImageListData()

    Connections {
        target: backend.imageModel
        function onModelReset() { page.selectionOrder = [] }
    }
    // The photo window and this list show the same image.
    Connections {
        target: uiState
        function onCurrentPhotoIdChanged() {
            var row = backend.imageModel.indexOfImageId(uiState.currentPhotoId)
            if (row !== list.index)
                list.index = row
        }
    }

    DelegateModel {
        id: images
        model: backend.imageModel
        groups: [
            DelegateModelGroup {
                id: selectedGroup
                name: "selected"
            }
        ]
        delegate: DoorImageItem {
            id: row
            objectName: "imageRow_" + index
            width: list.view.width
            imageName: modelData_ImageName
            descText: Qt.formatDateTime(modelData_ImageDate, "dd.MM.yyyy | hh:mm")
            checked: row.DelegateModel.inSelected

            onActivated: {
                windowManager.showPhotoViewWindow()
                uiState.currentPhotoId = modelData_ImageId
            }
            onCheckBoxActivated: {
                uiState.currentPhotoId = modelData_ImageId
                page.setSelected(row.DelegateModel, modelData_ImageId, !row.DelegateModel.inSelected)
            }
        }
    }

    ListViewDecorated {
        id: list
        objectName: "imageList"
        anchors.fill: parent
        model: images
    }
}
