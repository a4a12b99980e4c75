import QtQuick 2.15
import QtTest 1.2
import design 1.0
import controls 1.0
import misc 1.0

Item {
    id: root
    width: 400
    height: 400

    property QtObject design: DesignWhite {}
    property VirtualGeometry layout: VirtualGeometry {}

    // Rows of one cell and a gap (40 px); the view is 200 px high.
    ListModel { id: rows }
    ListViewDecorated {
        id: list
        width: 300
        height: 200
        model: rows
        delegate: Rectangle { width: 200; height: 40 }
    }

    TestCase {
        name: "ScrollBar"
        when: windowShown

        function fill(count) {
            rows.clear()
            for (var i = 0; i < count; ++i)
                rows.append({ n: i })
            list.view.forceLayout()
            list.view.positionViewAtBeginning()
        }

        function test_handle_shows_only_above_five_pixels_of_overflow_data() {
            return [
                { tag: "fits", rows: 4, extra: 0, visible: false },
                { tag: "5 px over", rows: 5, extra: 5, visible: false },
                { tag: "6 px over", rows: 5, extra: 6, visible: true },
                { tag: "twice", rows: 10, extra: 0, visible: true }
            ]
        }
        function test_handle_shows_only_above_five_pixels_of_overflow(row) {
            fill(row.rows)
            list.view.footer = null
            list.height = 200 - row.extra
            var bar = list.m_scrollbar
            compare(bar.handle.visible, row.visible)
            compare(bar.upArrow.visible, row.visible)
            compare(bar.downArrow.visible, row.visible)
            var content = list.view.contentHeight
            var expected = content > list.view.height ? list.view.height * 100 / content : 100
            compare(bar.handleHeightPercent, expected)
            list.height = 200
        }

        function test_arrows_pages_and_handle_move_the_content() {
            fill(20)                        // 800 px of content in 200 px
            var view = list.view
            var bar = list.m_scrollbar
            compare(bar.handleHeightPercent, 25)
            mouseClick(bar.downArrow)
            compare(view.contentY - view.originY, 40)
            mouseClick(bar.upArrow)
            compare(view.contentY - view.originY, 0)
            mouseClick(bar.upArrow)
            compare(view.contentY - view.originY, 0, "never beyond the top")

            // The track below the handle pages down by one view height.
            mousePress(bar.track, bar.width / 2, bar.track.height - 2)
            mouseRelease(bar.track, bar.width / 2, bar.track.height - 2)
            compare(view.contentY - view.originY, 200)
            fuzzyCompare(bar.handle.y, 200 * bar.trackHeight / 800, 0.01)
            mousePress(bar.track, bar.width / 2, 1)
            mouseRelease(bar.track, bar.width / 2, 1)
            compare(view.contentY - view.originY, 0)
            for (var i = 0; i < 5; ++i) {
                mousePress(bar.track, bar.width / 2, bar.track.height - 2)
                mouseRelease(bar.track, bar.width / 2, bar.track.height - 2)
            }
            compare(view.contentY - view.originY, 600, "never beyond the bottom")

            // handleMoved(p) puts the content at p per cent.
            bar.handleMoved(50)
            compare(view.contentY - view.originY, 400)
            // Content moved elsewhere moves the handle.
            view.contentY = view.originY + 100
            fuzzyCompare(bar.handle.y, 100 * bar.trackHeight / 800, 0.01)
        }

        function test_arrows_do_nothing_without_handle() {
            fill(3)
            upSpy.clear(); downSpy.clear()
            var bar = list.m_scrollbar
            bar.scrollUp.connect(function() {})
            mouseClick(bar, bar.width / 2, 2)
            mouseClick(bar, bar.width / 2, bar.height - 2)
            compare(upSpy.count, 0)
            compare(downSpy.count, 0)
        }

        function test_current_item_is_kept_in_view() {
            fill(20)
            compare(list.index, 0)
            list.index = 10                 // rows 400..440
            compare(list.view.contentY - list.view.originY, 440 - 200)
            list.index = 2                  // above the view: its top at the view's top
            compare(list.view.contentY - list.view.originY, 80)
            list.index = 19
            compare(list.view.contentY - list.view.originY, 600)
        }

        SignalSpy { id: upSpy; target: list.m_scrollbar; signalName: "scrollUp" }
        SignalSpy { id: downSpy; target: list.m_scrollbar; signalName: "scrollDown" }
    }
}
