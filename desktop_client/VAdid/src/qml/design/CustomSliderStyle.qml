import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

SliderStyle {
    groove: Item {
        implicitWidth: layout.pixelPos(200)
        implicitHeight: layout.pixelPos(6)
        // The filled part runs from half a handle inside the left end to the handle.
        Rectangle {
            x: layout.sliderHandleSize / 2
            width: Math.max(0, styleData.handlePosition - x)
            height: parent.height
            color: design.darkColor
        }
        Rectangle {
            x: Math.max(layout.sliderHandleSize / 2, styleData.handlePosition)
            width: Math.max(0, parent.width - layout.sliderHandleSize / 2 - x)
            height: parent.height
            color: design.f_05
        }
    }
    handle: Rectangle {
        implicitWidth: layout.sliderHandleSize
        implicitHeight: layout.sliderHandleSize
        radius: width / 2
        color: control.pressed ? design.f_02 : design.f_01
    }
}
