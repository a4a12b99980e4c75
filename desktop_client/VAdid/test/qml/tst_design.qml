import QtQuick 2.15
import QtTest 1.2
import design 1.0
import controls 1.0
import misc 1.0

Item {
    id: root
    width: 400
    height: 300

    // What a window offers its content.
    property QtObject design: white
    property VirtualGeometry layout: VirtualGeometry {}
    property QtObject uiState: QtObject { property bool enableHover: true }

    DesignWhite { id: white }
    DesignBlack { id: black }

    GenericListItem {
        id: row
        width: 300
        text: "Front door"
        iconName: "tuer"
        showFavorite: true
    }
    NativeRenderedText { id: plain; text: "<b>x</b><img src=\"http://127.0.0.1:9/x\">" }
    Text { id: literal; textFormat: Text.PlainText; font.family: plain.font.family; text: plain.text }
    Text { id: rich; textFormat: Text.RichText; font.family: plain.font.family; text: "<b>x</b>" }

    TestCase {
        name: "Design"
        when: windowShown

        function cleanup() {
            root.design = white
            root.layout.dpi = 96
            row.focus = false
            row.active = false
        }

        function test_colours_data() {
            return [
                { tag: "white", d: white, c: {
                    f_01: "#7acfe6", f_02: "#009dc3", f_03: "#e6e6e6", f_04: "#5a5a55",
                    f_05: "#ffffff", f_06: "#000000", f_07: "#bebebe", f_08: "#f0f0f0",
                    f_09: "#ff0000", f_10: "#ef8104", f_11: "#b3ce52", f_12: "#7dba19",
                    f_13: "#373737", f_14: "#a0ffffff", colorBackground: "#ffffff",
                    darkColor: "#5a5a55", darkColorPressed: "#262628", textOnDarkColor: "#ffffff",
                    buttonBackground: "#5a5a55", buttonTextNormal: "#ffffff",
                    buttonTextDefault: "#009dc3", buttonTextHovered: "#7acfe6",
                    buttonTextPressed: "#7acfe6" } },
                { tag: "black", d: black, c: {
                    f_01: "#262628", f_02: "#ffdd54", f_03: "#3e3e3d", f_04: "#d9d4d2",
                    f_05: "#000000", f_06: "#ffffff", f_07: "#2e2e2e", f_08: "#323232",
                    f_09: "#ff0000", f_10: "#f0e504", f_11: "#b3ce52", f_12: "#7dba19",
                    f_13: "#373737", f_14: "#a0000000", colorBackground: "#000000",
                    darkColor: "#2e2e2e", darkColorPressed: "#262628", textOnDarkColor: "#ffffff",
                    buttonBackground: "#3e3e3d", buttonTextNormal: "#ffffff",
                    buttonTextDefault: "#ffdd54", buttonTextHovered: "#d9d4d2",
                    buttonTextPressed: "#d9d4d2" } }
            ]
        }
        function test_colours(row) {
            for (var name in row.c)
                verify(Qt.colorEqual(row.d[name], row.c[name]), name + " is " + row.d[name])
            compare(row.d.fontFamily, "Open Sans")
        }

        function test_image_paths_data() {
            return [
                { tag: "empty", d: white, name: "", hr: true, path: "" },
                { tag: "white", d: white, name: "tuer", hr: false, path: "qrc:///graphics_bright/tuer.png" },
                { tag: "white 2x", d: white, name: "tuer", hr: true, path: "qrc:///graphics_bright/tuer@2x.png" },
                { tag: "black", d: black, name: "favorit_mo", hr: false, path: "qrc:///graphics_dark/favorit_mo.png" },
                { tag: "black 2x", d: black, name: "check", hr: true, path: "qrc:///graphics_dark/check@2x.png" }
            ]
        }
        function test_image_paths(row) {
            compare(row.d.getImage(row.name, row.hr), row.path)
        }

        function findImage(item, prefix) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.source !== undefined && String(child.source).indexOf(prefix) >= 0)
                    return child
            }
            return null
        }

        function test_design_switch_and_display_change_reach_open_controls() {
            var icon = findImage(row, "/tuer")
            verify(icon !== null)
            compare(String(icon.source), "qrc:///graphics_bright/tuer.png")
            tryCompare(icon, "status", Image.Ready)
            root.design = black
            compare(String(icon.source), "qrc:///graphics_dark/tuer.png")
            root.layout.dpi = 120
            compare(String(icon.source), "qrc:///graphics_dark/tuer@2x.png")
            tryCompare(icon, "status", Image.Ready)
            compare(icon.sourceSize, Qt.size(56, 56))
            compare(row.height, 40 * 1.25)
        }

        function test_focused_row_shows_active_icon_and_caption() {
            var icon = findImage(row, "/tuer")
            var caption = null
            for (var i = 0; i < row.children.length; ++i)
                if (row.children[i].text === "Front door")
                    caption = row.children[i]
            verify(Qt.colorEqual(caption.color, white.f_04))
            row.forceActiveFocus()
            compare(String(icon.source), "qrc:///graphics_bright/tuer_aktiv.png")
            verify(Qt.colorEqual(caption.color, white.f_02))
            row.focus = false
            row.active = true
            verify(Qt.colorEqual(caption.color, white.f_02))
        }

        function test_favourite_star_and_row_clicks() {
            var star = findImage(row, "/favorit")
            activatedSpy.clear(); favoriteSpy.clear()
            row.favorite = false
            compare(String(star.source), "qrc:///graphics_bright/favorit.png")
            row.favorite = true
            compare(String(star.source), "qrc:///graphics_bright/favorit_aktiv.png")
            mouseClick(star)
            mouseClick(row, 10, 10)
            compare(favoriteSpy.count, 1)
            compare(activatedSpy.count, 1)
            row.enabled = false
            mouseClick(row, 10, 10)
            compare(activatedSpy.count, 1, "a disabled row ignores the mouse")
            row.enabled = true
        }

        function test_texts_are_never_markup() {
            // Markup from a peer is shown literally: as wide as the plain text, wider than
            // what the markup would render.
            compare(plain.textFormat, Text.PlainText)
            compare(plain.implicitWidth, literal.implicitWidth)
            verify(plain.implicitWidth > 3 * rich.implicitWidth)
        }

        SignalSpy { id: activatedSpy; target: row; signalName: "activated" }
        SignalSpy { id: favoriteSpy; target: row; signalName: "favoriteClicked" }
    }
}
