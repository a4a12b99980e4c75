import QtQuick 2.15
import QtTest 1.2
import misc 1.0

TestCase {
    name: "VirtualGeometry"

    VirtualGeometry { id: geometry }

    function test_scale_factor_by_dpi_data() {
        return [
            { tag: "72", dpi: 72, scale: 1, highRes: false },
            { tag: "96", dpi: 96, scale: 1, highRes: false },
            { tag: "97", dpi: 97, scale: 1, highRes: true },
            { tag: "119", dpi: 119, scale: 1, highRes: true },
            { tag: "120", dpi: 120, scale: 1.25, highRes: true },
            { tag: "143", dpi: 143, scale: 1.25, highRes: true },
            { tag: "144", dpi: 144, scale: 1.5, highRes: true },
            { tag: "191", dpi: 191, scale: 1.5, highRes: true },
            { tag: "192", dpi: 192, scale: 2, highRes: true },
            { tag: "288", dpi: 288, scale: 2, highRes: true }
        ]
    }
    function test_scale_factor_by_dpi(row) {
        geometry.dpi = row.dpi
        compare(geometry.scaleFactor, row.scale)
        compare(geometry.highResDisplay, row.highRes)
        compare(geometry.gridItemSize, 38 * row.scale)
        compare(geometry.windowTopBarHeight, 20 * row.scale)
        compare(geometry.fontPixelSize(13), 13 * row.scale)
        compare(geometry.virtualPixelPos(geometry.pixelPos(401)), 401)
    }

    function test_grid_data() {
        return [ { tag: "96 dpi", dpi: 96 }, { tag: "120 dpi", dpi: 120 }, { tag: "192 dpi", dpi: 192 } ]
    }
    function test_grid(row) {
        geometry.dpi = row.dpi
        var s = geometry.scaleFactor
        compare(geometry.xPosFromGridPos(0), 21 * s)
        compare(geometry.xPosFromGridPos(3), (21 + 3 * 40) * s)
        compare(geometry.yPosFromGridPos(2), (20 + 2 + 2 * 40) * s)
        compare(geometry.sizeFromGridCount(4), (4 * 40 - 2) * s)
        // A window of n cells across and m down gives back n and m, also after rasterizing a
        // width that lies between two grid steps.
        for (var n = 1; n < 12; ++n) {
            var w = 2 * geometry.leftBorderMargin + geometry.sizeFromGridCount(n)
            var h = geometry.windowTopBarHeight + geometry.topBorderMargin
                    + geometry.bottomBorderMargin + geometry.sizeFromGridCount(n)
            compare(geometry.gridHCount(w), n)
            compare(geometry.gridVCount(h), n)
            compare(geometry.rasterizedWidth(geometry.sizeFromGridCount(n) + 10 * s),
                    w)
            compare(geometry.rasterizedHeight(geometry.sizeFromGridCount(n) + 10 * s), h)
        }
    }

    // A stand-in window that refuses to break its limits on the way, as a real one would.
    Component {
        id: windowComponent
        QtObject {
            property var log: []
            property bool broken: false
            property real x: 0
            property real y: 0
            property int width: 400
            property int height: 300
            property int minimumWidth: 200
            property int minimumHeight: 0
            property int maximumWidth: 800
            property int maximumHeight: 16777215
            function check(what) {
                log.push(what)
                if (width < minimumWidth || width > maximumWidth
                        || height < minimumHeight || height > maximumHeight)
                    broken = true
            }
            onWidthChanged: check("width")
            onMinimumWidthChanged: check("minimumWidth")
            onMaximumWidthChanged: check("maximumWidth")
            onHeightChanged: check("height")
            onMinimumHeightChanged: check("minimumHeight")
            onMaximumHeightChanged: check("maximumHeight")
        }
    }

    function test_dpi_change_scales_the_window_and_its_limits() {
        geometry.dpi = 96
        var window = createTemporaryObject(windowComponent, this)
        geometry.applyDpi(window, 192)
        compare(geometry.dpi, 192)
        compare([window.width, window.height, window.minimumWidth, window.maximumWidth],
                [800, 600, 400, 1600])
        compare(window.minimumHeight, 0, "no minimum stays none")
        compare(window.maximumHeight, 16777215, "no maximum stays none")
        compare(window.log.slice(0, 3), ["maximumWidth", "minimumWidth", "width"], "growing")
        verify(!window.broken)

        window.log = []
        geometry.applyDpi(window, 120)
        compare([window.width, window.height, window.minimumWidth, window.maximumWidth],
                [500, 375, 250, 1000])
        compare(window.log.slice(0, 3), ["minimumWidth", "width", "maximumWidth"], "shrinking")
        verify(!window.broken)

        // The same scale factor and an unknown dpi change nothing.
        window.log = []
        geometry.applyDpi(window, 130)
        geometry.applyDpi(window, 0)
        compare(window.log, [])
        compare(geometry.dpi, 130)
    }
}
