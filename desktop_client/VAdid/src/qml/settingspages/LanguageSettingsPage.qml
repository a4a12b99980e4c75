import QtQuick 2.15
import design 1.0

// The language of the interface, by its own name; a choice installs its catalog at once.
SettingsPage {
    id: page

    headerText: qsTr("Language") + translationHelper.translationTrigger

    sourceComponent: Rectangle {
        height: Math.max(layout.sizeFromGridCount(12),
                         languages.y + languages.height + layout.gridItemSize / 2)
        color: design.f_03

        NativeRenderedText {
            objectName: "languageDescription"
            x: layout.gridItemSize / 2
            y: layout.pixelPos(11)
            width: parent.width - layout.gridItemSize
            wrapMode: Text.WordWrap
            text: qsTr("Choose a language.") + translationHelper.translationTrigger
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
        Column {
            id: languages
            x: layout.gridItemSize / 2
            y: layout.posFromInternalGridPos(1)
            width: parent.width - layout.gridItemSize
            spacing: layout.gridSpacing

            Repeater {
                model: settings.availableLanguages
                ChoiceBox {
                    objectName: "language_" + index
                    width: languages.width
                    height: layout.gridItemSize
                    text: modelData
                    entry: modelData
                    chosen: settings.language
                    onChooseRequested: settings.language = entry
                }
            }
        }
    }
}
