"""The real Windows agent under Wine unlocks a drive of the drive service stand-in with a password
remembered the way the maker's password app does it (protect-password.exe: the real registry and
the real data-protection API), and forgets a remembered password that does not open its drive,
which stays locked."""

import unittest

import wine_harness as wh

PASSWORD = "correct horse"
# A block 1 that differs from the defaults, so that only a key derived with it opens the drive.
ITERATIONS = 7
SALT = "Ab1"

RIGHT = "SNUNLOCK1"
WRONG = "SNUNLOCK2"
RIGHT_ID = f"USB_ABCD_0005_{RIGHT}"
WRONG_ID = f"USB_ABCD_0006_{WRONG}"
LATER_ID = "USB_ABCD_0007_SNUNLOCK3"


def digest(password):
    done = wh.wine(wh.PROTECT_PASSWORD, "--digest", "any", password,
                   "--iterations", ITERATIONS, "--salt", SALT)
    assert done.returncode == 0, f"protect-password --digest exited {done.returncode}"
    return done.stdout.strip()


def locked_drive(serial, part2, name):
    return {"deviceClass": 2, "typePart1": "ABCD", "typePart2": part2, "serial": serial,
            "displayName": name, "firmware": "1.0", "capacity": 500107862016,
            "passwordProtected": True, "locked": True, "letters": "P",
            "block1": {"iterations": ITERATIONS, "salt": SALT},
            "unlockKeyDigest": digest(PASSWORD)}


def remember(serial, password):
    stored = wh.wine(wh.PROTECT_PASSWORD, serial, password).returncode
    assert stored == 0, f"protect-password exited {stored}"


def remembered():
    return wh.registry_values(wh.CREDENTIALS_KEY)


class WineUnlock(unittest.TestCase):
    def setUp(self):
        if not wh.PROTECT_PASSWORD.exists():
            self.skipTest("protect-password.exe not built")
        for serial in (RIGHT, WRONG):
            self.addCleanup(wh.delete_registry_value, wh.CREDENTIALS_KEY, serial)
        remember(RIGHT, PASSWORD)
        remember(WRONG, "not the password")
        self.assertLessEqual({RIGHT, WRONG}, remembered())

        wh.set_the_scene(self, "unlock", {"driveService": {"drives": [
            locked_drive(RIGHT, "0005", "Vault"),
            locked_drive(WRONG, "0006", "Archive"),
        ]}})

    def test_a_remembered_password_unlocks_and_a_wrong_one_is_forgotten(self):
        wh.wait_for(lambda: {RIGHT_ID, WRONG_ID} <= set(self.portal.devices()), "both drives")
        # The unlock runs before the drive's state is read: the first post shows it open.
        posted = {m["deviceId"]: m for m in self.portal.models("device.post")}
        self.assertIs(posted[RIGHT_ID]["isLocked"], False)
        self.assertIs(posted[WRONG_ID]["isLocked"], True)
        wh.wait_for(lambda: WRONG not in remembered(), "the wrong password to be deleted")

        # A drive plugged in later makes the service signal a change: one more device poll.
        self.service.update(lambda d: d["driveService"]["drives"].append(
            {"typePart1": "ABCD", "typePart2": "0007", "serial": "SNUNLOCK3", "letters": ""}))
        wh.wait_for(lambda: LATER_ID in self.portal.devices(), "the later drive")

        self.assertIs(self.portal.devices()[RIGHT_ID]["isLocked"], False)
        self.assertIs(self.portal.devices()[WRONG_ID]["isLocked"], True)
        self.assertEqual(self.portal.models("device.put"), [], "no drive changed its lock state")
        self.assertEqual(set(self.portal.notifications()), {f"{WRONG_ID}_DriveLocked"})
        self.assertIn(RIGHT, remembered(), "the password that opened its drive is kept")
        self.assertNotIn(WRONG, remembered())
        self.assertEqual(wh.failed_sends(), 0)


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
