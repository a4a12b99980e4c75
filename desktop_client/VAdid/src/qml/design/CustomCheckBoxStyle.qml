import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

CheckBoxStyle {
    spacing: layout.pixelPos(19)
    indicator: Rectangle {
        implicitWidth: layout.pixelPos(20)
        implicitHeight: layout.pixelPos(20)
        color: design.f_05
        Image {
            visible: control.checked
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            width: layout.gridItemSize * 0.6
            fillMode: Image.PreserveAspectFit
            source: design.getImage("check", layout.highResDisplay)
        }
    }
    label: NativeRenderedText {
        text: control.text
        elide: Text.ElideRight
        font.pixelSize: layout.fontPixelSize(13)
        color: design.f_04
    }
}
