import QtQuick 2.15
import controls 1.0
import design 1.0

// The stored IP cameras: "plus" adds one through the edit dialog, "minus" removes the
// selected one. The settings store either change at once.
SettingsPage {
    id: page

    // The row chosen by a click; -1 for none.
    property int selectedIndex: -1
    // The edit dialog while the page waits for its answer.
    property var editDialog: null

    headerText: qsTr("IP Cameras") + translationHelper.translationTrigger
    // The camera list has a scroll bar of its own at the page's right edge. The page's bar
    // stands beside it only while the page is lower than its content (a dialog made lower),
    // when it has something to scroll.
    showScrollBar: scrollArea.flickable.contentHeight - scrollArea.flickable.height > 5

    function openEditDialog() {
        var dialog = windowManager.showIPCameraEditDialog()
        if (!dialog)
            return
        detachEditDialog()
        editDialog = dialog
        dialog.cameraAdded.connect(addCamera)
        dialog.dismissed.connect(detachEditDialog)
    }
    function detachEditDialog() {
        if (!editDialog)
            return
        editDialog.cameraAdded.disconnect(addCamera)
        editDialog.dismissed.disconnect(detachEditDialog)
        editDialog = null
    }
    function addCamera(cameraUrl, cameraName) {
        detachEditDialog()
        settings.addIPCamera(cameraName, cameraUrl)
    }
    function removeSelectedCamera() {
        if (selectedIndex < 0)
            return
        var index = selectedIndex
        selectedIndex = -1
        settings.removeIPCamera(index)
    }

    Connections {
        target: backend.ipCameraModel
        function onModelReset() { page.selectedIndex = -1 }
        function onRowsRemoved() { page.selectedIndex = -1 }
    }
    Component.onDestruction: detachEditDialog()

    sourceComponent: Item {
        height: layout.sizeFromGridCount(12)

        Rectangle {
            id: descriptionBox
            width: parent.width
            height: layout.gridItemSize
            color: design.f_03

            NativeRenderedText {
                objectName: "ipCameraDescription"
                x: layout.gridItemSize / 2
                y: layout.pixelPos(11)
                width: parent.width - layout.gridItemSize
                elide: Text.ElideRight
                text: qsTr("Add or remove IP cameras.") + translationHelper.translationTrigger
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
            }
        }
        ListViewDecorated {
            id: cameraList
            objectName: "ipCameraList"
            y: layout.posFromInternalGridPos(1)
            width: parent.width
            height: layout.sizeFromGridCount(7)
            model: backend.ipCameraModel
            delegate: Rectangle {
                id: row
                objectName: "ipCameraRow_" + index
                width: cameraList.view.width
                height: layout.gridItemSize + layout.gridSpacing
                color: rowArea.pressed ? design.f_01
                     : (rowArea.containsMouse || index === page.selectedIndex) ? design.f_08
                     : design.f_03

                NativeRenderedText {
                    x: layout.gridItemSize / 2
                    y: layout.pixelPos(24) - baselineOffset
                    width: row.width / 2 - x - layout.gridSpacing
                    elide: Text.ElideRight
                    text: modelData_CameraName
                    font.pixelSize: layout.fontPixelSize(13)
                    color: design.f_04
                }
                NativeRenderedText {
                    x: row.width / 2
                    y: layout.pixelPos(24) - baselineOffset
                    width: row.width / 2 - layout.gridItemSize / 2
                    elide: Text.ElideRight
                    text: modelData_CameraURL
                    font.pixelSize: layout.fontPixelSize(13)
                    color: design.f_04
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: layout.gridSpacing
                    color: design.colorBackground
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: uiState.enableHover
                    onClicked: {
                        page.selectedIndex = index
                        cameraList.index = index
                    }
                }
            }
        }
        Row {
            y: layout.posFromInternalGridPos(8)
            spacing: layout.gridSpacing

            CustomToolButton {
                objectName: "addIPCameraButton"
                icon: "plus"
                onClicked: page.openEditDialog()
            }
            CustomToolButton {
                id: removeButton
                objectName: "removeIPCameraButton"
                icon: "minus"
                enabled: page.selectedIndex >= 0
                onClicked: page.removeSelectedCamera()

                Rectangle {
                    anchors.fill: parent
                    visible: !removeButton.enabled
                    color: design.f_14
                }
            }
        }
    }
}
