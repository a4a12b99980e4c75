import QtQuick 2.15
import QtQuick.Controls 1.4
import design 1.0

// A title-bar button: its image shows the "_mo" state while hovered.
ToolButton {
    id: button

    property string icon

    style: CustomToolButtonStyle {}
    iconSource: design.getImage(icon + (hovered ? "_mo" : ""), layout.highResDisplay)
}
