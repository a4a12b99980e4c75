import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

ButtonStyle {
    id: style

    property color bgColor: design.buttonBackground
    property color bgColorPressed: design.f_13

    background: Rectangle {
        implicitHeight: layout.gridItemSize
        color: control.pressed ? style.bgColorPressed : style.bgColor
        opacity: control.enabled ? 1 : 0.1
    }
    label: NativeRenderedText {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: layout.fontPixelSize(13)
        color: control.pressed ? design.buttonTextPressed
             : (control.hovered || control.activeFocus) ? design.buttonTextHovered
             : (control.isDefault && control.enabled) ? design.buttonTextDefault
             : design.buttonTextNormal
    }
}
