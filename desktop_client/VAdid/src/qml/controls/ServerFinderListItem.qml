import QtQuick 2.15
import design 1.0

// A row of the server list: three text columns whose places the list sets. The server name
// is the one text of the interface drawn with Qt's own glyph rendering.
Item {
    id: item

    property string serverName
    property string serverIP
    property string serverMAC
    property real nameX: 0
    property real nameWidth: 0
    property real ipX: 0
    property real ipWidth: 0
    property real macX: 0
    property real macWidth: 0
    property bool active: false
    readonly property color textColor: active || activeFocus ? design.f_02 : design.f_04

    signal activated()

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
    Text {
        x: item.nameX
        width: item.nameWidth
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        elide: Text.ElideRight
        text: item.serverName
        font.family: design.fontFamily
        font.pixelSize: layout.fontPixelSize(13)
        color: item.textColor
    }
    NativeRenderedText {
        x: item.ipX
        width: item.ipWidth
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: item.serverIP
        font.pixelSize: layout.fontPixelSize(13)
        color: item.textColor
    }
    NativeRenderedText {
        x: item.macX
        width: item.macWidth
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: item.serverMAC
        font.pixelSize: layout.fontPixelSize(13)
        color: item.textColor
    }
}
