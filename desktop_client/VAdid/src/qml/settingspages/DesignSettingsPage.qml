import QtQuick 2.15
import design 1.0

// The white or the black design; a choice changes every window at once.
SettingsPage {
    id: page

    headerText: qsTr("Design") + translationHelper.translationTrigger

    sourceComponent: Rectangle {
        height: layout.sizeFromGridCount(12)
        color: design.f_03

        NativeRenderedText {
            objectName: "designDescription"
            x: layout.gridItemSize / 2
            y: layout.pixelPos(11)
            width: parent.width - layout.gridItemSize
            wrapMode: Text.WordWrap
            text: qsTr("Choose the design of your user interface.")
                  + translationHelper.translationTrigger
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
        ChoiceBox {
            objectName: "whiteDesignBox"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(3)
            width: parent.width - layout.gridItemSize
            height: layout.gridItemSize
            text: qsTr("White Design") + translationHelper.translationTrigger
            entry: "white"
            chosen: settings.designIsBlack ? "black" : "white"
            onChooseRequested: settings.designIsBlack = false
        }
        ChoiceBox {
            objectName: "blackDesignBox"
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(5)
            width: parent.width - layout.gridItemSize
            height: layout.gridItemSize
            text: qsTr("Black Design") + translationHelper.translationTrigger
            entry: "black"
            chosen: settings.designIsBlack ? "black" : "white"
            onChooseRequested: settings.designIsBlack = true
        }
    }
}
