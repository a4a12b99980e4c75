import QtQuick 2.15
import controls 1.0

// The door stations: a click calls one, the star makes it a favourite of the dashboard.
TabPage {
    id: page

    tabText: qsTr("Doors") + translationHelper.translationTrigger

    onVisibleChanged: if (visible) backend.requestContactListData()
    Component.onCompleted: if (visible) backend.requestContactListData()

    ListViewDecorated {
        id: list
        objectName: "contactList"
        anchors.fill: parent
        model: backend.contactModel
        delegate: GenericListItem {
            objectName: "contactRow_" + index
            width: ListView.view.width
            text: modelData_ContactName
            iconName: "tuer"
            showFavorite: true
            favorite: settings.isContactFavorite(modelData_ContactUniqueId)

            onActivated: {
                list.index = index
                backend.doCall(modelData_CallNumber, modelData_ContactName)
            }
            onFavoriteClicked: {
                settings.setContactFavorite(modelData_ContactUniqueId, !favorite)
                favorite = settings.isContactFavorite(modelData_ContactUniqueId)
            }
        }
    }
}
