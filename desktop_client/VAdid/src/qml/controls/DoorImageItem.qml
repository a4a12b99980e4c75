import QtQuick 2.15
import design 1.0

// A row of the door-image list: name, description, selection box and image icon. The name's
// column ends 70 pixels left of the centre, where the description starts; a name too long for
// it is elided with a gap before the description.
Item {
    id: item

    property string imageName
    property string descText
    property bool isNewItem: false
    property bool checked: false
    readonly property bool highlighted: isNewItem || activeFocus
    readonly property color textColor: highlighted ? design.f_02 : design.f_04

    signal activated()
    signal checkBoxActivated()

    height: layout.gridItemSize + layout.gridSpacing

    ListRowBackground {
        pressed: rowArea.pressed
        hovered: rowArea.containsMouse
        disabled: !item.enabled
    }
    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: item.activated()
    }
    NativeRenderedText {
        id: nameText
        objectName: "imageNameText"
        x: layout.pixelPos(20)
        width: item.width / 2 - layout.pixelPos(70) - x
        rightPadding: layout.pixelPos(6)
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: item.imageName
        font.pixelSize: layout.fontPixelSize(13)
        color: item.textColor
    }
    NativeRenderedText {
        objectName: "imageDescriptionText"
        x: item.width / 2 - layout.pixelPos(70)
        width: checkBox.x - x - layout.gridSpacing
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: item.descText
        font.pixelSize: layout.fontPixelSize(13)
        color: item.textColor
    }
    Image {
        id: checkBox
        anchors.right: imageIcon.left
        anchors.rightMargin: layout.gridSpacing
        anchors.verticalCenter: imageIcon.verticalCenter
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(item.checked ? "auswahl_aktiv" : "auswahl", layout.highResDisplay)
        MouseArea {
            anchors.fill: parent
            onClicked: item.checkBoxActivated()
        }
    }
    Image {
        id: imageIcon
        anchors.right: parent.right
        anchors.rightMargin: layout.gridItemSize + layout.gridSpacing
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -layout.gridSpacing / 2
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(item.activeFocus ? "bildspeicher_aktiv" : "bildspeicher",
                                layout.highResDisplay)
    }
}
