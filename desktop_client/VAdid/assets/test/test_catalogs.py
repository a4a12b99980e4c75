"""The translation catalogs' sources: the same keys in all ten languages, each with a text that
keeps the key's place markers and line breaks, and exactly the keys the code translates."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CATALOGS = os.environ.get("ORVY_CATALOG_DIR", "")
LUPDATE = os.environ.get("ORVY_LUPDATE", "")
SOURCES = os.environ.get("ORVY_TRANSLATED_SOURCES", "")

# The interface languages of the settings library.
LANGUAGES = ["da", "de", "en", "es", "fr", "it", "nl", "pl", "ru", "sv"]


def catalog_path(code):
    return os.path.join(CATALOGS, "VAdid_%s.ts" % code)


def read_catalog(path):
    """{(context, source): (translation text, translation type)} of the catalog's live messages."""
    messages = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "missing"
            if kind in ("obsolete", "vanished"):
                continue
            messages[(name, message.findtext("source"))] = (
                translation.text or "" if translation is not None else "", kind)
    return messages


def markers(text):
    return sorted(re.findall(r"%\d", text))


class Catalogs(unittest.TestCase):
    def test_every_language_translates_every_key_keeping_markers_and_breaks(self):
        catalogs = {code: read_catalog(catalog_path(code)) for code in LANGUAGES}
        keys = set(catalogs["en"])
        self.assertTrue(keys)
        for code, messages in catalogs.items():
            with self.subTest(language=code):
                self.assertEqual(set(messages), keys)
                for (context, source), (text, kind) in messages.items():
                    where = "%s %s: %r" % (code, context, source)
                    self.assertEqual(kind, "", where + " is not finished")
                    self.assertTrue(text.strip(), where + " has no text")
                    self.assertEqual(markers(text), markers(source), where)
                    self.assertEqual(text.count("\n"), source.count("\n"), where)

    def test_languages_have_their_own_wording(self):
        # A catalog copied from another language would pass every other check.
        texts = {}
        for code in LANGUAGES:
            messages = read_catalog(catalog_path(code))
            texts[code] = tuple(text for _, (text, _) in sorted(messages.items()))
        self.assertEqual(len(set(texts.values())), len(LANGUAGES))

    def test_lupdate_over_the_sources_keeps_exactly_the_catalogs_keys(self):
        # lupdate adds the keys the code uses and the catalog lacks, and with -no-obsolete
        # drops the keys no code uses: the catalog must come back with the same keys.
        work = tempfile.mkdtemp(prefix="orvy-catalogs-")
        try:
            copy = os.path.join(work, "VAdid_en.ts")
            shutil.copy(catalog_path("en"), copy)
            before = set(read_catalog(copy))
            result = subprocess.run(
                [LUPDATE, "-silent", "-no-obsolete", "-locations", "none",
                 "-extensions", "cpp,h,qml,js", SOURCES, "-ts", copy],
                capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            after = set(read_catalog(copy))
            self.assertEqual(sorted(after - before), [], "keys the code uses, missing in the catalogs")
            self.assertEqual(sorted(before - after), [], "keys no code uses")
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
