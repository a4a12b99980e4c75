import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import backend 1.0
import controls 1.0
import design 1.0

// Lists the installation's servers found on the local network; OK hands the chosen server's
// address to whoever opened the dialog. Each opening starts a new search with no choice made.
WindowDecorated {
    id: window

    // The chosen server; empty while none is chosen.
    property string selectedServerName
    property string selectedServerIPAddress

    signal dismissed()
    signal serverSelected(string serverIPAddress, string serverName)

    windowType: LocalSettings.WindowTypeServerFinder
    title: "Orvy - ServerFinder"
    modality: Qt.ApplicationModal

    onVisibleChanged: {
        if (visible) {
            selectedServerName = ""
            selectedServerIPAddress = ""
            serverList.index = -1
            backend.requestServerListData()
        }
    }

    Component.onCompleted: {
        setFixedWidth(Math.round(layout.pixelPos(641)))
        setFixedHeight(Math.round(layout.pixelPos(441)))
    }

    Image {
        id: logo
        objectName: "logo"
        width: layout.sizeFromGridCount(3)
        height: Math.round(width * 20 / 112)
        x: window.width - layout.rightBorderMargin - width
        y: layout.windowTopBarHeight + layout.pixelPos(18)
        fillMode: Image.PreserveAspectFit
        source: design.getImage("vantor_logo", layout.highResDisplay)
    }

    Item {
        id: content
        x: layout.xPosFromGridPos(0)
        y: layout.yPosFromGridPos(2)
        width: window.width - x - layout.rightBorderMargin
        height: layout.sizeFromGridCount(7)

        readonly property real columnWidth: (width - 2 * layout.gridSpacing) / 3

        HeaderText {
            id: nameHeader
            objectName: "serverNameHeader"
            x: 0
            width: content.columnWidth
            text: qsTr("Server name") + translationHelper.translationTrigger
        }
        HeaderText {
            id: ipHeader
            objectName: "ipAddressHeader"
            x: (content.width - width) / 2
            width: content.columnWidth
            text: qsTr("IP address") + translationHelper.translationTrigger
        }
        HeaderText {
            id: macHeader
            objectName: "macAddressHeader"
            x: content.width - width
            width: content.columnWidth
            text: qsTr("MAC address") + translationHelper.translationTrigger
        }

        ListViewDecorated {
            id: serverList
            objectName: "serverList"
            y: layout.posFromInternalGridPos(1)
            width: content.width
            height: content.height - y
            model: backend.serverModel
            delegate: ServerFinderListItem {
                objectName: "serverRow" + index
                width: serverList.view.width
                serverName: modelData_ServerName
                serverIP: modelData_ServerIPAddress
                serverMAC: modelData_ServerMACAddress
                nameX: nameHeader.x + layout.gridItemSize / 2
                nameWidth: nameHeader.width - layout.gridItemSize
                ipX: ipHeader.x + layout.gridItemSize / 2
                ipWidth: ipHeader.width - layout.gridItemSize
                macX: macHeader.x + layout.gridItemSize / 2
                macWidth: macHeader.width - layout.gridItemSize - serverList.scrollBarWidth
                active: index === serverList.index
                onActivated: {
                    window.selectedServerName = modelData_ServerName
                    window.selectedServerIPAddress = modelData_ServerIPAddress
                    serverList.index = index
                }
            }
        }
    }

    Button {
        id: cancelButton
        objectName: "cancelButton"
        x: layout.xPosFromGridPos(window.winGridHCount - 9)
        y: layout.yPosFromGridPos(window.winGridVCount - 1)
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        text: qsTr("Cancel") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            window.close()
            window.dismissed()
        }
    }

    Button {
        id: okButton
        objectName: "okButton"
        x: layout.xPosFromGridPos(window.winGridHCount - 4)
        y: cancelButton.y
        width: layout.sizeFromGridCount(4)
        height: layout.gridItemSize
        isDefault: true
        enabled: window.selectedServerIPAddress !== ""
        text: qsTr("OK") + translationHelper.translationTrigger
        style: CustomButtonStyle {}
        onClicked: {
            var address = window.selectedServerIPAddress
            var name = window.selectedServerName
            window.close()
            window.serverSelected(address, name)
        }
    }
}
