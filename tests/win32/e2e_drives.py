"""The real Windows agent under Wine, with the out-of-process drive service stand-in (COM) and
portal-sim on the real named pipe: two drives are posted, a volume label change gives exactly one
device.put, a removed drive exactly one device.delete, and after every step the portal shows
exactly the stand-in's drives.

The drives' letters are real drives of the prefix (dosdevices links to temporary folders), so the
agent's free-space query and write probe succeed and every volume appears in the portal's model.
Wine reports the host disk's sizes for them, so the checks are on names and ids, not sizes."""

import unittest

import wine_harness as wh

FIRST = "USB_ABCD_0001_SNWINE01"
SECOND = "USB_ABCD_0002_SNWINE02"


class WineDrives(unittest.TestCase):
    def setUp(self):
        wh.set_the_scene(self, "drives", {
            "driveService": {"state": "running", "instance": 1, "drives": [
                wh.stand_in_drive("SNWINE01", "0001", "My Drive", "P", password_protected=True),
                wh.stand_in_drive("SNWINE02", "0002", "Backup", "Q", password_protected=True),
            ]},
            "volumes": {"P": {"label": "Data"}, "Q": {"label": "Safe"}},
        }, letters="PQ")

    def assert_portal_shows_the_service_drives(self):
        listed = {f"USB_ABCD_{d['typePart2']}_{d['serial']}"
                  for d in self.service.description["driveService"]["drives"]}
        self.assertEqual(set(self.portal.devices()), listed)

    def volume_name(self, device_id):
        return self.portal.devices()[device_id]["volumes"][0]["volumeName"]

    def test_drives_are_posted_changed_and_deleted(self):
        wh.wait_for(lambda: set(self.portal.devices()) == {FIRST, SECOND}, "both drives posted")
        self.assert_portal_shows_the_service_drives()
        first = self.portal.devices()[FIRST]
        self.assertEqual(first["name"], "My Drive")
        self.assertIs(first["isLocked"], False)
        self.assertIs(first["hasPassword"], True)
        self.assertEqual(len(first["volumes"]), 1)
        self.assertEqual(first["volumes"][0]["volumeName"], "Data (P:)")
        self.assertEqual(first["volumes"][0]["readOnly"], "false")
        self.assertEqual(first["volumes"][0]["openAction"]["url"], "P:\\")
        self.assertEqual(self.volume_name(SECOND), "Safe (Q:)")
        self.assertEqual(len(self.portal.messages("device.post")), 2)
        self.assertEqual(len(self.portal.messages("device.refresh")), 1)

        self.service.update(lambda d: d["volumes"]["P"].update(label="Projects"))
        wh.wait_for(lambda: self.volume_name(FIRST) == "Projects (P:)", "the new label")
        puts = self.portal.models("device.put")
        self.assertEqual([m["deviceId"] for m in puts], [FIRST])
        self.assert_portal_shows_the_service_drives()

        self.service.update(lambda d: d["driveService"]["drives"].pop())
        wh.wait_for(lambda: set(self.portal.devices()) == {FIRST}, "the second drive gone")
        deletes = self.portal.models("device.delete")
        self.assertEqual([m["deviceId"] for m in deletes], [SECOND])
        self.assert_portal_shows_the_service_drives()

        self.agent.stop()
        self.assertEqual(len(self.portal.messages("device.post")), 2)
        self.assertEqual(len(self.portal.messages("device.put")), 1)
        self.assertEqual(self.portal.state()["invalid"], 0)
        self.assertEqual(wh.failed_sends(), 0, "a message was lost on the pipe")
        self.assertNotIn("hvTmpFile", " ".join(p.name for p in self.workspace.root.rglob("*")),
                         "the write probe left a file behind")


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
