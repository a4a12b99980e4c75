import QtQuick 2.15

// The button that opens the server finder.
Rectangle {
    id: button

    signal clicked()

    color: mouseArea.pressed ? design.darkColorPressed : design.darkColor

    Image {
        anchors.centerIn: parent
        width: layout.gridItemSize * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        source: design.getImage(mouseArea.containsMouse ? "server_finder_aktiv" : "server_finder",
                                layout.highResDisplay)
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
