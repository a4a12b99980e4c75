import QtQuick 2.15
import controls 1.0
import design 1.0

// The product and system versions, the operating mode and the licence notices.
Item {
    id: page

    // The notices are long: they are read when the page is first shown.
    property bool licenceShown: false
    readonly property string licenceText: licenceShown ? uiEngine.getLicenseText() : ""
    // The text's lines; joined with line ends they give it back.
    readonly property var licenceLines: licenceText === "" ? [] : licenceText.split("\n")
    onVisibleChanged: if (visible) licenceShown = true
    Component.onCompleted: if (visible) licenceShown = true

    // The operating mode as the installation runs this client: CTI or normal, and what of the
    // audio it lacks.
    function operatingModeText(ctiMode, audioMode) {
        var text
        if (ctiMode) {
            text = qsTr("CTI")
            if (audioMode === 3 || audioMode === 1)
                text += " - " + qsTr("without speaker")
        } else {
            text = qsTr("normal")
            if (audioMode === 3)
                text += " - " + qsTr("without audio")
            else if (audioMode === 2)
                text += " - " + qsTr("without mic")
            else if (audioMode === 1)
                text += " - " + qsTr("without speaker")
        }
        return text
    }

    HeaderText {
        objectName: "systemInformationHeader"
        width: parent.width
        text: qsTr("System information") + translationHelper.translationTrigger
    }
    Rectangle {
        id: versionBox
        y: layout.posFromInternalGridPos(1)
        width: parent.width
        height: layout.sizeFromGridCount(2)
        color: design.f_03

        Column {
            anchors.fill: parent

            Repeater {
                model: [
                    { name: "productVersion",
                      label: qsTr("Product version:") + translationHelper.translationTrigger,
                      value: backend.clientVersion },
                    { name: "systemVersion",
                      label: qsTr("System version:") + translationHelper.translationTrigger,
                      value: backend.systemVersion },
                    { name: "operatingMode",
                      label: qsTr("Operating mode:") + translationHelper.translationTrigger,
                      value: page.operatingModeText(backend.ctiMode, backend.audioMode)
                             + translationHelper.translationTrigger }
                ]
                Item {
                    width: versionBox.width
                    height: versionBox.height / 3

                    NativeRenderedText {
                        objectName: modelData.name + "Label"
                        anchors.verticalCenter: parent.verticalCenter
                        x: layout.gridItemSize / 2
                        width: parent.width / 2 - x - layout.gridSpacing * 2
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideLeft
                        text: modelData.label
                        font.pixelSize: layout.fontPixelSize(13)
                        color: design.f_04
                    }
                    NativeRenderedText {
                        objectName: modelData.name + "Value"
                        anchors.verticalCenter: parent.verticalCenter
                        x: parent.width / 2 + layout.gridSpacing * 2
                        width: parent.width / 2 - layout.gridItemSize / 2 - layout.gridSpacing * 2
                        elide: Text.ElideRight
                        text: modelData.value
                        font.pixelSize: layout.fontPixelSize(13)
                        color: design.f_04
                    }
                }
            }
        }
    }
    HeaderText {
        id: licenceHeader
        objectName: "licenseInformationHeader"
        y: layout.posFromInternalGridPos(3)
        width: parent.width
        text: qsTr("License information") + translationHelper.translationTrigger
    }
    // The notices run to megabytes: one text element would lay them out in full before
    // showing anything. A list of their lines lays out only what is in view.
    Rectangle {
        y: licenseView.y
        width: licenseView.view.width
        height: licenseView.height
        color: design.f_03
    }
    ListViewDecorated {
        id: licenseView
        objectName: "licenseText"
        y: layout.posFromInternalGridPos(4)
        width: parent.width
        height: parent.height - y
        model: page.licenceLines
        delegate: Text {
            width: licenseView.view.width
            leftPadding: layout.gridItemSize / 2
            rightPadding: layout.gridItemSize / 2
            topPadding: index === 0 ? layout.gridItemSize / 2 : 0
            bottomPadding: index === page.licenceLines.length - 1 ? layout.gridItemSize / 2 : 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: modelData
            font.family: design.fontFamily
            font.pixelSize: layout.fontPixelSize(13)
            color: design.f_04
        }
    }
}
