"""The real Windows agent under Wine, in the user's language: with a German UI (LC_ALL for the one
Wine run) it selects the DE-DE culture and a locked drive of the drive service stand-in reaches
portal-sim as a device.information message in German, the drive's name in the text; with a
malformed translation file beside a copy of the executable the parser's failure is logged and the
agent runs on, still reporting drives."""

import os
import shutil
import unittest
import xml.etree.ElementTree as ElementTree

import wine_harness as wh

LOCK_KEY = "DRIVE_LOCK_NOTIFICATION_lbl"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
TMX = wh.SOURCE_DIR / "common" / "locale" / "HVVazozAdivu.tmx"

LOCKED = {"deviceClass": 2, "typePart1": "ABCD", "typePart2": "0003", "serial": "SNLOCALE1",
          "displayName": "Sicherung Süd", "firmware": "2.0", "capacity": 1000204886016,
          "passwordProtected": True, "locked": True, "letters": "P"}
UNLOCKED = {"deviceClass": 2, "typePart1": "ABCD", "typePart2": "0004", "serial": "SNLOCALE2",
            "displayName": "Daten", "firmware": "2.0", "capacity": 1000204886016,
            "passwordProtected": False, "letters": ""}
LOCKED_ID = "USB_ABCD_0003_SNLOCALE1"
UNLOCKED_ID = "USB_ABCD_0004_SNLOCALE2"


def shipped_text(key, language):
    """The text of `key` for `language` in the translation file the build ships."""
    for unit in ElementTree.parse(TMX).getroot().iter("tu"):
        if unit.get("tuid") != key:
            continue
        for variant in unit.iter("tuv"):
            if variant.get(XML_LANG) == language:
                return variant.find("seg").text
    raise AssertionError(f"{key} has no {language} text in {TMX}")


class WineLocale(unittest.TestCase):
    def start_peers(self, drives):
        wh.set_the_scene(self, "locale", {"driveService": {"drives": drives}}, agent=False)

    def start_agent(self, executable=wh.AGENT, env=None):
        agent = wh.Agent(executable, env)
        self.addCleanup(agent.stop)
        return agent

    def lock_notification(self):
        return self.portal.notifications().get(f"{LOCKED_ID}_DriveLocked")

    def test_a_german_ui_gets_the_german_lock_notification(self):
        self.start_peers([LOCKED])
        self.start_agent(env=dict(os.environ, LC_ALL="de_DE.UTF-8"))

        notification = wh.wait_for(self.lock_notification, "the lock notification")
        expected = shipped_text(LOCK_KEY, "DE-DE").replace("%1$@", LOCKED["displayName"])
        self.assertEqual(notification["message"], expected)
        self.assertEqual(notification["ownerDeviceId"], LOCKED_ID)
        self.assertIs(self.portal.devices()[LOCKED_ID]["isLocked"], True)
        self.assertIn("Selected culture name     : DE-DE", wh.log_text())
        self.assertIn("Selected 3-letter code    : DEU", wh.log_text())
        self.assertEqual(len(self.portal.messages("device.information")), 1)
        self.assertEqual(wh.failed_sends(), 0)

    def test_a_malformed_translation_file_is_logged_and_the_agent_runs_on(self):
        self.start_peers([UNLOCKED, LOCKED])
        copy = self.workspace.path("agent")
        (copy / "Locale").mkdir(parents=True)
        shutil.copy2(wh.AGENT, copy / wh.AGENT.name)
        (copy / "Locale" / "HVVazozAdivu.tmx").write_text(
            '<?xml version="1.0"?>\n<tmx version="1.4"><body><tu tuid="X"><tuv xml:lang="EN-US">'
            "<seg>unclosed</tuv></tu></body></tmx>\n")
        self.start_agent(copy / wh.AGENT.name)

        wh.wait_for(lambda: UNLOCKED_ID in self.portal.devices(), "the unlocked drive posted")
        notification = wh.wait_for(self.lock_notification, "the lock notification")
        # Without a translation table a text is its key.
        self.assertEqual(notification["message"], LOCK_KEY)
        log = wh.log_text()
        self.assertIn("XmlParser::ParseUrl:", log)
        self.assertIn(wh.windows_path(copy / "Locale" / "HVVazozAdivu.tmx"), log)


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
