import QtQuick 2.15

// A command button with a centred icon.
Rectangle {
    id: commandButton

    property string icon
    property color pushedColor: design.f_01
    property color hoverColor: design.f_08
    property color normalColor: design.f_03
    readonly property bool hovered: mouseArea.containsMouse

    signal clicked()

    color: mouseArea.pressed ? pushedColor : hovered ? hoverColor : normalColor

    Image {
        anchors.centerIn: parent
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(commandButton.icon, layout.highResDisplay)
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: commandButton.clicked()
    }
}
