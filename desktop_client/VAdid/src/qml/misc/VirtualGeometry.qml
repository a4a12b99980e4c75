import QtQml 2.15

// Sizes in the interface are virtual pixels of a 96-dpi display, scaled by the display's
// scale factor; windows are laid out on a grid of square cells with gaps between them.
QtObject {
    id: geometry

    property real dpi: 96

    readonly property real scaleFactor: dpi >= 192 ? 2 : dpi >= 144 ? 1.5 : dpi >= 120 ? 1.25 : 1
    // Above 96 dpi the double-size images are used.
    readonly property bool highResDisplay: dpi > 96

    readonly property int unscaledWindowTopBarHeight: 20
    readonly property int unscaledLeftBorderMargin: 21
    readonly property int unscaledRightBorderMargin: 21
    readonly property int unscaledTopBorderMargin: 2
    readonly property int unscaledBottomBorderMargin: 21
    readonly property int unscaledGridItemSize: 38
    readonly property int unscaledGridSpacing: 2
    readonly property int unscaledIconMargin: 5
    readonly property int unscaledScrollBarWidth: 17
    readonly property int unscaledSliderHandleSize: 17

    readonly property real windowTopBarHeight: pixelPos(unscaledWindowTopBarHeight)
    readonly property real leftBorderMargin: pixelPos(unscaledLeftBorderMargin)
    readonly property real rightBorderMargin: pixelPos(unscaledRightBorderMargin)
    readonly property real topBorderMargin: pixelPos(unscaledTopBorderMargin)
    readonly property real bottomBorderMargin: pixelPos(unscaledBottomBorderMargin)
    readonly property real gridItemSize: pixelPos(unscaledGridItemSize)
    readonly property real gridSpacing: pixelPos(unscaledGridSpacing)
    readonly property real iconMargin: pixelPos(unscaledIconMargin)
    readonly property real scrollBarWidth: pixelPos(unscaledScrollBarWidth)
    readonly property real sliderHandleSize: pixelPos(unscaledSliderHandleSize)

    function scaleFactorOf(dpiValue) {
        return dpiValue >= 192 ? 2 : dpiValue >= 144 ? 1.5 : dpiValue >= 120 ? 1.25 : 1
    }

    function pixelPos(v) { return v * scaleFactor }
    function fontPixelSize(v) { return v * scaleFactor }
    function virtualPixelPos(p) { return p / scaleFactor }

    function posFromInternalGridPos(n) { return n * (gridItemSize + gridSpacing) }
    function xPosFromGridPos(n) { return leftBorderMargin + posFromInternalGridPos(n) }
    function yPosFromGridPos(n) { return windowTopBarHeight + topBorderMargin + posFromInternalGridPos(n) }
    function sizeFromGridCount(n) { return posFromInternalGridPos(n) - gridSpacing }

    function gridHCount(w) {
        return Math.round((w - leftBorderMargin - rightBorderMargin + gridSpacing)
                          / (gridItemSize + gridSpacing))
    }
    function gridVCount(h) {
        return Math.round((h - windowTopBarHeight - topBorderMargin - bottomBorderMargin + gridSpacing)
                          / (gridItemSize + gridSpacing))
    }
    function rasterizedWidth(w) {
        return leftBorderMargin + rightBorderMargin + gridItemSize
                + Math.floor((w - gridItemSize) / (gridItemSize + gridSpacing)) * (gridItemSize + gridSpacing)
    }
    function rasterizedHeight(h) {
        return windowTopBarHeight + topBorderMargin + bottomBorderMargin + gridItemSize
                + Math.floor((h - gridItemSize) / (gridItemSize + gridSpacing)) * (gridItemSize + gridSpacing)
    }

    // Moves to the dpi of the screen that holds the window and scales the window's size and
    // size limits by the change of the scale factor. The limits "none" (0 and 16777215) stay.
    // A growing dimension raises its maximum first, a shrinking one lowers its minimum first,
    // so that the window never lies outside its limits on the way.
    function applyDpi(window, newDpi) {
        if (!(newDpi > 0))
            return
        var ratio = scaleFactorOf(newDpi) / scaleFactor
        dpi = newDpi
        if (ratio === 1)
            return
        scaleDimension(window, "width", "minimumWidth", "maximumWidth", ratio)
        scaleDimension(window, "height", "minimumHeight", "maximumHeight", ratio)
    }

    function update(window) {
        applyDpi(window, uiEngine.screenManager.dpiFromGeometry(window.x, window.y,
                                                                window.width, window.height))
    }

    function scaleDimension(window, size, minimum, maximum, ratio) {
        var noMaximum = 16777215
        var newMinimum = window[minimum] === 0 ? 0 : Math.round(window[minimum] * ratio)
        var newMaximum = window[maximum] === noMaximum ? noMaximum : Math.round(window[maximum] * ratio)
        var newSize = Math.round(window[size] * ratio)
        if (ratio > 1) {
            window[maximum] = newMaximum
            window[minimum] = newMinimum
            window[size] = newSize
        } else {
            window[minimum] = newMinimum
            window[size] = newSize
            window[maximum] = newMaximum
        }
    }
}
