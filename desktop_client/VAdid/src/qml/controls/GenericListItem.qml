import QtQuick 2.15
import design 1.0

// A list row with a caption, an icon and optionally a favourite star.
Item {
    id: item

    property string text
    property string iconName
    property bool active: false
    property bool showFavorite: false
    property bool favorite: false
    readonly property bool highlighted: active || activeFocus

    signal activated()
    signal favoriteClicked()

    height: layout.gridItemSize + layout.gridSpacing

    ListRowBackground {
        pressed: rowArea.pressed
        hovered: rowArea.containsMouse
        disabled: !item.enabled
    }
    NativeRenderedText {
        id: caption
        x: layout.gridItemSize / 2
        y: layout.pixelPos(24) - baselineOffset
        width: star.x - x - layout.gridSpacing
        elide: Text.ElideRight
        text: item.text
        font.pixelSize: layout.fontPixelSize(13)
        color: item.highlighted ? design.f_02 : design.f_04
    }
    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: item.activated()
    }
    Image {
        id: icon
        anchors.right: parent.right
        anchors.rightMargin: layout.gridItemSize / 2 + layout.gridSpacing
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -layout.gridSpacing / 2
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(item.iconName ? item.iconName + (item.highlighted ? "_aktiv" : "") : "",
                                layout.highResDisplay)
    }
    Image {
        id: star
        visible: item.showFavorite
        anchors.right: icon.left
        anchors.rightMargin: layout.gridSpacing
        anchors.verticalCenter: icon.verticalCenter
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(item.favorite ? "favorit_aktiv" : "favorit", layout.highResDisplay)
        MouseArea {
            anchors.fill: parent
            enabled: item.showFavorite
            onClicked: item.favoriteClicked()
        }
    }
}
