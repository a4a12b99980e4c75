import QtQuick 2.15
import QtQuick.Controls 1.4
import design 1.0

// One check box of a group that acts as one choice: it is checked while its entry is the
// chosen one, and a click keeps it checked and chooses its entry.
CheckBox {
    id: box

    property string entry
    property string chosen

    signal chooseRequested(string entry)

    style: CustomCheckBoxStyle {}

    onChosenChanged: checked = entry === chosen
    onEntryChanged: checked = entry === chosen
    Component.onCompleted: checked = entry === chosen
    onClicked: {
        box.chooseRequested(entry)
        checked = entry === chosen
    }
}
