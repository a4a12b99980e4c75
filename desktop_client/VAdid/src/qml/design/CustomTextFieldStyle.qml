import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

TextFieldStyle {
    padding.left: layout.pixelPos(10)
    padding.right: layout.pixelPos(10)
    textColor: design.f_04
    font.family: design.fontFamily
    background: Rectangle {
        implicitHeight: layout.gridItemSize
        color: design.f_05
        border.width: layout.pixelPos(1)
        border.color: control.activeFocus ? design.f_02 : design.f_05
    }
}
