import QtQuick 2.15
import design 1.0

// The ringtone, chosen from the installed ringtones, and the ringing volume. In CTI mode the
// desk phone rings, so only the volume is offered, at the top.
SettingsPage {
    id: page

    headerText: qsTr("Ringtones") + translationHelper.translationTrigger

    sourceComponent: Item {
        id: content
        height: Math.max(layout.sizeFromGridCount(12),
                         backend.ctiMode ? 0 : choice.height + volumeBox.height + layout.gridSpacing)

        Rectangle {
            id: choice
            objectName: "ringtoneChoice"
            visible: !backend.ctiMode
            width: parent.width
            height: Math.max(layout.sizeFromGridCount(12) - volumeBox.height - layout.gridSpacing,
                             tones.y + tones.height + layout.gridItemSize / 2)
            color: design.f_03

            NativeRenderedText {
                id: description
                objectName: "ringtoneDescription"
                x: layout.gridItemSize / 2
                y: layout.pixelPos(11)
                width: parent.width - layout.gridItemSize
                wrapMode: Text.WordWrap
                text: qsTr("Choose a ringtone.") + translationHelper.translationTrigger
                font.pixelSize: layout.fontPixelSize(13)
                color: design.f_04
            }
            Column {
                id: tones
                x: layout.gridItemSize / 2
                y: layout.posFromInternalGridPos(1)
                width: parent.width - layout.gridItemSize
                spacing: layout.gridSpacing

                Repeater {
                    model: settings.availableRingtones
                    ChoiceBox {
                        objectName: "ringtone_" + modelData
                        width: tones.width
                        height: layout.gridItemSize
                        text: modelData
                        entry: modelData
                        chosen: settings.ringtone
                        onChooseRequested: settings.ringtone = entry
                    }
                }
            }
        }
        VolumeBox {
            id: volumeBox
            objectName: "ringtoneVolumeBox"
            y: backend.ctiMode ? 0 : choice.height + layout.gridSpacing
            width: parent.width
            height: layout.sizeFromGridCount(3)
            lowIcon: "lautsprecher_leise"
            highIcon: "lautsprecher_laut"
            value: settings.ringtoneVolume
            onMoved: settings.ringtoneVolume = newValue
        }
    }
}
