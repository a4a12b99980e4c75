"""The translation catalogs' sources: the interface's keys in all ten languages, each with a text
that keeps the key's place markers and line breaks, and exactly the keys the code translates."""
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

# Every text of the interface by its context (the QML file's name, or the C++ class) and key.
INTERFACE_KEYS = {
    "AudioSettingsPage": ["Audio", "Input Volume", "Output Volume"],
    "CUIEngine": ["Close"],
    "CameraList": ["Cameras"],
    "CameraViewWindow": ["Unable to start observation. Error-code: "],
    "ContactList": ["Doors"],
    "DashboardList": ["Light switch", "Open last door", "Ringtone mute", "Start"],
    "DesignSettingsPage": ["Black Design", "Choose the design of your user interface.", "Design",
                           "White Design"],
    "DoorImageList": ["Photos"],
    "GeneralSettingsPage": ["General", "Run application in panel mode.",
                            "Show program icon in notification area.",
                            "Vantor PC Client starts automatically on system startup.",
                            "Start minimized. Vantor PC Client starts in the task bar.",
                            "The application always stays on top."],
    "IPCameraEditDialog": ["Add IP camera", "Camera name", "Cancel", "OK", "URL"],
    "IPCameraSettingsPage": ["Add or remove IP cameras.", "IP Cameras"],
    "IPCameraViewWindow": ["Error code: ", "IP camera observation error. "],
    "LanguageSettingsPage": ["Choose a language.", "Language"],
    "LicenseSettingsPage": ["CTI", "License information", "Operating mode:", "Product version:",
                            "System information", "System version:", "normal", "without audio",
                            "without mic", "without speaker"],
    "LoginBody": ["Automatic login", "Login", "Password", "Server", "User name"],
    "LoginWindow": ["Cancel", "Log In"],
    "LogoutSettingsPage": ["Do you really want to log off?", "Logout"],
    "MainTab": ["Cancel", "Confirmation required", "Delete",
                "Do you really want to delete the selected photo?",
                "Do you really want to delete the selected photos?"],
    "MainWindow": ["Vantor PC Client"],
    "PhotoViewWindow": ["Cancel", "Confirmation required", "Delete",
                        "Do you really want to delete the photo?"],
    "RingtoneSettingsPage": ["Choose a ringtone.", "Ringtones"],
    "ServerFinderDialog": ["Cancel", "IP address", "MAC address", "OK", "Server name"],
    "SettingsDialog": ["Cancel", "Log off", "Save", "Settings"],
    "SystemSynchronizationDialog": ["Cancel", "OK", "System Synchronization"],
    "WindowManager": ["OK"],
    "main": ["Account already in use!\nForce login?", "Cancel", "Cannot open SIP port.",
             "Client not supported.", "Connection to server lost.", "Error account in use",
             "Error call", "Error client support", "Error connect", "Error incompatible",
             "Error login", "Error no audio device", "Error sip connection lost",
             "Error sip port in use", "Error unknown", "Error version",
             "Invalid user name or password.", "No audio device found.", "OK",
             "System Version %1 requires Client Version %2!", "This client is not compatible.",
             "Unable to connect to server.", "Unable to establish call.", "Unknown error."],
}

# The product's name is shown as it is in every language.
PRODUCT_NAME = "Vantor PC Client"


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

    def test_every_catalog_holds_exactly_the_interface_keys(self):
        wanted = {(context, source) for context, sources in INTERFACE_KEYS.items()
                  for source in sources}
        for code in LANGUAGES:
            with self.subTest(language=code):
                held = set(read_catalog(catalog_path(code)))
                self.assertEqual(sorted(wanted - held), [], "keys missing in the catalog")
                self.assertEqual(sorted(held - wanted), [], "keys the interface does not have")

    def test_texts_that_are_joined_to_more_text_and_the_product_name_stay_intact(self):
        # A key ending in a blank is followed by more text (a code, a message): its text keeps
        # the blank, or the two run together. The product name is never translated.
        for code in LANGUAGES:
            with self.subTest(language=code):
                for (context, source), (text, _) in read_catalog(catalog_path(code)).items():
                    where = "%s: %r -> %r" % (context, source, text)
                    if source.endswith(" "):
                        self.assertTrue(text.endswith(" "), where)
                    if PRODUCT_NAME in source:
                        self.assertIn(PRODUCT_NAME, text, where)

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
