#!/usr/bin/env python3
"""The main-road driver's own pieces that need no X server: reading a grab, finding the door
camera's colour bars in it, and reading the door station's message log."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import main_road  # noqa: E402

BAR_COLOURS = [(192, 192, 192)] + [colour for _, colour in main_road.BARS]


def picture(width, height, columns, background=(0, 0, 0), top=0, bottom=None):
    """An RGB picture whose rows top..bottom show `columns` (colours side by side)."""
    bottom = height if bottom is None else bottom
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            inside = top <= y < bottom
            colour = columns[x * len(columns) // width] if inside else background
            row += bytes(colour)
        rows.append(bytes(row))
    return width, height, b"".join(rows)


class GrabTest(unittest.TestCase):
    def test_ppm(self):
        pixels = b"\x20\x0a\x0d\x00\x01\x02"  # pixel bytes that look like white space
        cases = [
            (b"P6 2 1 255\n" + pixels, (2, 1, pixels)),
            (b"P6\n2 1\n255\n" + pixels, (2, 1, pixels)),
            (b"P6\n2 1\n255\n" + pixels[:-1], None),  # short
            (b"P5\n2 1\n255\n" + pixels, None),        # grey
            (b"P6\n2 1\n65535\n" + pixels, None),      # 16 bits
            (b"", None),
        ]
        for data, expected in cases:
            with self.subTest(data=data[:12]):
                self.assertEqual(main_road.parse_ppm(data), expected)

    def test_bars(self):
        whole = (0, 0, 140, 60)
        shuffled = [BAR_COLOURS[i] for i in (0, 2, 1, 3, 4, 6, 5)]
        darker = [tuple(c // 3 for c in colour) for colour in BAR_COLOURS]
        cases = [
            ("the pattern", picture(140, 60, BAR_COLOURS), whole, True),
            ("the pattern in a black frame", picture(140, 60, BAR_COLOURS, top=20, bottom=40),
             whole, True),
            ("two bars swapped", picture(140, 60, shuffled), whole, False),
            ("too dark", picture(140, 60, darker), whole, False),
            ("black", picture(140, 60, [(0, 0, 0)]), whole, False),
            ("outside the area", picture(140, 60, BAR_COLOURS, top=0, bottom=10),
             (0, 30, 140, 30), False),
        ]
        for name, image, area, expected in cases:
            with self.subTest(name):
                self.assertEqual(main_road.bars_shown(image, area), expected)

    def test_drawn(self):
        self.assertFalse(main_road.drawn(picture(8, 4, [(30, 30, 30)])))
        self.assertTrue(main_road.drawn(picture(8, 4, [(30, 30, 30), (31, 30, 30)])))

    def test_grid_rows(self):
        # The call window (721 high) has 17 rows, the login window (561) 13.
        self.assertEqual(main_road.grid_rows(721), 17)
        self.assertEqual(main_road.grid_rows(561), 13)


class DoorStationLogTest(unittest.TestCase):
    LOG = """\
----------------------------------------------- 2026-12-15 03:00:00.000000
UDP message sent (812 bytes):

INVITE sip:demo@127.0.0.1:5070 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5071;branch=z9hG4bK-1

----------------------------------------------- 2026-12-15 03:00:01.000000
UDP message received [420] bytes :

SIP/2.0 180 Ringing
Via: SIP/2.0/UDP 127.0.0.1:5071;branch=z9hG4bK-1

----------------------------------------------- 2026-12-15 03:00:05.000000
UDP message sent (300 bytes):

SIP/2.0 200 OK
CSeq: 7 OPTIONS
"""

    def test_received(self):
        with tempfile.TemporaryDirectory() as logs:
            ring = main_road.Ring.__new__(main_road.Ring)
            ring.logs = logs
            self.assertFalse(ring.received("SIP/2.0 180"), "no log yet")
            with open(os.path.join(logs, "door-messages.log"), "w") as f:
                f.write(self.LOG)
            self.assertTrue(ring.received("SIP/2.0 180 Ringing"))
            # Sent, not received.
            self.assertFalse(ring.received("SIP/2.0 200 OK"))
            self.assertFalse(ring.received("INVITE "))
            self.assertFalse(ring.received("BYE "))


class SettingsTest(unittest.TestCase):
    def test_group(self):
        with tempfile.NamedTemporaryFile("w", suffix=".ini", delete=False) as f:
            f.write("[wndcall]\npos=@Point(1 2)\n\n[wndmain]\npos=@Point(439 231)\n"
                    "size=@Size(401 641)\n\n[gui]\nlanguage=en_US\n")
        self.addCleanup(os.unlink, f.name)
        self.assertEqual(main_road.read_ini_group(f.name, "wndmain"),
                         {"pos": "@Point(439 231)", "size": "@Size(401 641)"})
        self.assertEqual(main_road.read_ini_group(f.name, "wndobserv"), {})


class GuiTestEnvironmentTest(unittest.TestCase):
    """The check run by hand must see what ctest gives the GUI tests, or its screens differ
    from the references."""

    @staticmethod
    def cmake_environment():
        """The literal VAR=value entries of kvo_gui_test_env_impl."""
        path = os.path.join(main_road.TOP, "cmake", "KvoGuiTest.cmake")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        body = text[text.index("function(kvo_gui_test_env_impl"):]
        # The list "set(env ...)" up to the line that closes it.
        values = {}
        for line in body[body.index("set(env"):].splitlines()[1:]:
            entry = line.strip()
            closed = entry.endswith(")")
            name, equals, value = entry.rstrip(")").partition("=")
            if equals and "${" not in value:
                values[name] = value
            if closed:
                break
        return values

    def test_pins_what_the_gui_tests_pin(self):
        pinned = self.cmake_environment()
        # The check names a session bus of its own that does not exist either.
        pinned.pop("DBUS_SESSION_BUS_ADDRESS")
        self.assertIn("QT_FONT_DPI", pinned)
        with tempfile.TemporaryDirectory() as work:
            given = {"QT_FONT_DPI": "120", "QT_QPA_PLATFORMTHEME": "gtk3",
                     "QT_SCALE_FACTOR": "2"}
            env = main_road.gui_test_environment(dict(given), work)
            for name, value in pinned.items():
                with self.subTest(name):
                    self.assertEqual(env.get(name), value)
            # Without ctest's files and options: fonts with a cache in the work folder, the leak
            # check keeps the GL driver and ALSA's plug-ins loaded.
            with open(env["FONTCONFIG_FILE"], encoding="utf-8") as f:
                fonts = f.read()
            self.assertIn("<cachedir>%s</cachedir>" % os.path.join(work, "fontconfig-cache"),
                          fonts)
            self.assertNotIn("@", fonts)
            kept = env["KVO_LEAK_CHECK_KEEP_LOADED"].split(":")
            self.assertIn("swrast_dri.so", " ".join(kept))
            self.assertIn("libasound_module_", " ".join(kept))

    def test_keeps_what_ctest_gives(self):
        with tempfile.TemporaryDirectory() as work:
            fonts = os.path.join(work, "ctest-fonts.conf")
            open(fonts, "w").close()
            given = {"FONTCONFIG_FILE": fonts, "LSAN_OPTIONS": "suppressions=/ctest.supp",
                     "ASAN_OPTIONS": "detect_leaks=0",
                     "KVO_LEAK_CHECK_KEEP_LOADED": "/ctest/driver.so"}
            env = main_road.gui_test_environment(dict(given), work)
            for name, value in given.items():
                with self.subTest(name):
                    self.assertEqual(env[name], value)
            self.assertEqual(os.listdir(work), ["ctest-fonts.conf"])


if __name__ == "__main__":
    unittest.main()
