import QtQml 2.15
import QtQuick 2.15

// Couples a flickable and a scroll bar: the handle follows the content, the bar moves the
// content. Arrows move by one row, the track by one view height, never beyond the ends.
QtObject {
    id: binding

    property Flickable flickable
    property ScrollBarDecorated bar
    property real rowStep: layout.gridItemSize + layout.gridSpacing

    readonly property real contentHeight: flickable ? flickable.contentHeight : 0
    readonly property real viewHeight: flickable ? flickable.height : 0
    readonly property real maxContentY: Math.max(0, contentHeight - viewHeight)

    function clampedContentY(y) {
        return Math.max(0, Math.min(y, maxContentY))
    }
    // Positions are measured from the top of the content (a list's content may start above 0).
    function position() {
        return flickable.contentY - flickable.originY
    }
    function moveContent(y) {
        flickable.contentY = flickable.originY + clampedContentY(y)
    }
    function updateHandle() {
        if (!flickable || !bar || contentHeight <= 0)
            return
        bar.setHandlePosition(clampedContentY(position()) * bar.trackHeight / contentHeight)
    }

    onContentHeightChanged: updateHandle()
    onViewHeightChanged: updateHandle()

    property Binding barHandleSize: Binding {
        target: binding.bar
        property: "handleHeightPercent"
        value: binding.contentHeight > binding.viewHeight && binding.contentHeight > 0
               ? binding.viewHeight * 100 / binding.contentHeight : 100
    }
    property Binding barHandleVisible: Binding {
        target: binding.bar
        property: "handleVisible"
        value: binding.contentHeight - binding.viewHeight > 5
    }
    property Binding barMonitor: Binding {
        target: binding.bar
        property: "monitorMovement"
        value: !(binding.flickable && binding.flickable.moving)
    }
    property Connections flickableConnections: Connections {
        target: binding.flickable
        function onContentYChanged() { binding.updateHandle() }
    }
    property Connections barConnections: Connections {
        target: binding.bar
        function onHandleMoved(yPos) { binding.moveContent(yPos * binding.contentHeight / 100) }
        function onScrollUp() { binding.moveContent(binding.position() - binding.rowStep) }
        function onScrollDown() { binding.moveContent(binding.position() + binding.rowStep) }
        function onPageUp() { binding.moveContent(binding.position() - binding.viewHeight) }
        function onPageDown() { binding.moveContent(binding.position() + binding.viewHeight) }
        function onTrackHeightChanged() { binding.updateHandle() }
    }
}
