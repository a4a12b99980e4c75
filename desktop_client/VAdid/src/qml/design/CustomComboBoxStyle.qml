import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

ComboBoxStyle {
    textColor: design.textOnDarkColor
    font.family: design.fontFamily
    font.bold: true
    background: Rectangle {
        implicitHeight: layout.gridItemSize
        color: design.darkColor
    }
}
