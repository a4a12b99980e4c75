import QtQuick 2.15
import design 1.0

// The volumes of the microphone and of the speaker during calls, each shown only where the
// installation's audio mode has it. A slider writes every step at once.
SettingsPage {
    id: page

    headerText: qsTr("Audio") + translationHelper.translationTrigger

    sourceComponent: Item {
        height: layout.sizeFromGridCount(12)

        VolumeBox {
            id: inputBox
            objectName: "inputVolumeBox"
            width: parent.width
            height: layout.sizeFromGridCount(6)
            visible: backend.clientAudioInputEnabled
            label: qsTr("Input Volume") + translationHelper.translationTrigger
            lowIcon: "mikrofon_leise"
            highIcon: "mikrofon_laut"
            value: settings.inputVolume
            onMoved: settings.inputVolume = newValue
        }
        VolumeBox {
            objectName: "outputVolumeBox"
            y: inputBox.visible ? layout.posFromInternalGridPos(6) : 0
            width: parent.width
            height: layout.sizeFromGridCount(6)
            visible: backend.clientAudioOutputDuringCallEnabled
            label: qsTr("Output Volume") + translationHelper.translationTrigger
            lowIcon: "lautsprecher_leise"
            highIcon: "lautsprecher_laut"
            value: settings.outputVolume
            onMoved: settings.outputVolume = newValue
        }
    }
}
