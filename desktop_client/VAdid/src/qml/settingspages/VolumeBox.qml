import QtQuick 2.15
import QtQuick.Controls 1.4
import design 1.0

// A box with a volume slider from 0 to 100 between a quiet and a loud icon, and an optional
// label above it. The slider shows `value`; each step the user makes is reported once by
// moved(). A value that comes from outside only moves the slider.
Rectangle {
    id: box

    property string label
    property string lowIcon
    property string highIcon
    property int value: 0
    readonly property alias slider: slider

    signal moved(int newValue)

    color: design.f_03

    onValueChanged: slider.value = value
    Component.onCompleted: slider.value = value

    NativeRenderedText {
        objectName: box.objectName + "Label"
        visible: box.label !== ""
        x: layout.gridItemSize / 2
        y: layout.pixelPos(11)
        width: parent.width - layout.gridItemSize
        elide: Text.ElideRight
        text: box.label
        font.pixelSize: layout.fontPixelSize(13)
        color: design.f_04
    }

    Image {
        id: lowImage
        x: layout.gridItemSize / 2
        anchors.verticalCenter: slider.verticalCenter
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(box.lowIcon, layout.highResDisplay)
    }
    Slider {
        id: slider
        objectName: box.objectName + "Slider"
        anchors.left: lowImage.right
        anchors.right: highImage.left
        anchors.leftMargin: layout.gridSpacing
        anchors.rightMargin: layout.gridSpacing
        // Below the label when there is one, else in the middle of the box.
        y: box.label !== "" ? Math.max((box.height - height) / 2, layout.gridItemSize)
                            : (box.height - height) / 2
        minimumValue: 0
        maximumValue: 100
        stepSize: 1
        // The arrow keys step too once the slider was touched.
        activeFocusOnPress: true
        style: CustomSliderStyle {}
        onValueChanged: {
            var step = Math.round(value)
            if (step !== box.value)
                box.moved(step)
        }
    }
    Image {
        id: highImage
        anchors.right: parent.right
        anchors.rightMargin: layout.gridItemSize / 2
        anchors.verticalCenter: slider.verticalCenter
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(box.highIcon, layout.highResDisplay)
    }
}
