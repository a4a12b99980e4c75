"""The help pages: one per interface language, static, with nothing loaded from elsewhere."""
import html.parser
import os
import re
import subprocess
import sys
import tempfile
import unittest

HELP = os.environ.get("ORVY_HELP_DIR", "")
GENERATOR = os.environ.get("ORVY_HELP_GENERATOR", "")

# The interface languages of the settings library.
LANGUAGES = ["da", "de", "en", "es", "fr", "it", "nl", "pl", "ru", "sv"]

# Attributes through which a page would load or link something.
URL_ATTRIBUTES = {"src", "href", "srcset", "action", "data", "poster", "background",
                  "formaction", "manifest", "cite", "longdesc", "ping", "xmlns"}


class PageScan(html.parser.HTMLParser):
    """The tags, the attributes that load or run something, the text and the style."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.loading = []
        self.handlers = []
        self.lang = None
        self.style = ""
        self.text = ""
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for name, value in attrs:
            if name in URL_ATTRIBUTES:
                self.loading.append((tag, name, value))
            if name.startswith("on"):
                self.handlers.append((tag, name))
            if tag == "html" and name == "lang":
                self.lang = value
        self._in_style = tag == "style"

    def handle_endtag(self, tag):
        self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.style += data
        else:
            self.text += data


def scan(path):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    parser = PageScan()
    parser.feed(page)
    parser.close()
    return page, parser


class HelpPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (HELP and GENERATOR):
            raise unittest.SkipTest("run by ctest, which names the build's folders")

    def test_one_page_per_language(self):
        self.assertEqual(sorted(os.listdir(HELP)),
                         ["orvy-help_%s.html" % code for code in LANGUAGES])

    def test_pages_are_static_and_load_nothing(self):
        _, english = scan(os.path.join(HELP, "orvy-help_en.html"))
        for code in LANGUAGES:
            with self.subTest(language=code):
                page, p = scan(os.path.join(HELP, "orvy-help_%s.html" % code))
                self.assertEqual(p.lang, code)
                for tag in ("script", "iframe", "object", "embed", "link", "img", "base",
                            "form", "frame", "svg"):
                    self.assertNotIn(tag, p.tags)
                self.assertEqual(p.loading, [])
                self.assertEqual(p.handlers, [])
                self.assertNotRegex(p.style, r"(?i)url\s*\(|@import")
                self.assertNotRegex(page, r"(?i)\b(https?|ftp|file|javascript):|<script")
                self.assertRegex(page, r'<meta charset="utf-8">')
                # Every language covers the same subjects.
                self.assertEqual(p.tags.count("h2"), english.tags.count("h2"))
                self.assertGreater(len(p.text.split()), 120)

    def test_a_faulty_text_is_refused_with_its_reason(self):
        cases = [
            ("english.txt", "Title\nText\n", "two-letter"),
            ("en.txt", "## Heading first\nText\n", "first line"),
            ("en.txt", "Title\n### Deeper\n", "headings"),
        ]
        for name, text, reason in cases:
            with self.subTest(file=name, reason=reason), tempfile.TemporaryDirectory() as d:
                os.mkdir(os.path.join(d, "pages"))
                with open(os.path.join(d, "pages", name), "w", encoding="utf-8") as f:
                    f.write(text)
                run = subprocess.run([sys.executable, GENERATOR, os.path.join(d, "pages"),
                                      os.path.join(d, "out")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn(reason, run.stderr)

    def test_markup_in_a_text_shows_as_text(self):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "pages"))
            with open(os.path.join(d, "pages", "en.txt"), "w", encoding="utf-8") as f:
                f.write("A <b>title</b>\n\n## <script>x()</script>\nSee <img src=x onerror=y>.\n")
            subprocess.run([sys.executable, GENERATOR, os.path.join(d, "pages"),
                            os.path.join(d, "out")], check=True)
            page, p = scan(os.path.join(d, "out", "orvy-help_en.html"))
            self.assertEqual([t for t in p.tags if t in ("b", "script", "img")], [])
            self.assertIn("&lt;img src=x onerror=y&gt;", page)


if __name__ == "__main__":
    unittest.main()
