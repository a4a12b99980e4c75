import QtQuick 2.15
import design 1.0

// Asks whether to log off; the dialog's right-hand button does it.
SettingsPage {
    id: page

    headerText: qsTr("Logout") + translationHelper.translationTrigger

    sourceComponent: Item {
        height: layout.sizeFromGridCount(12)

        Rectangle {
            y: layout.posFromInternalGridPos(1)
            width: parent.width
            height: Math.max(layout.sizeFromGridCount(2), question.height + layout.gridItemSize)
            color: design.f_03

            NativeRenderedText {
                id: question
                objectName: "logoutQuestion"
                x: layout.gridItemSize / 2
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - layout.gridItemSize
                wrapMode: Text.WordWrap
                text: qsTr("Do you really want to log off?") + translationHelper.translationTrigger
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
            }
        }
    }
}
