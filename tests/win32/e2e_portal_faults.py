"""The real Windows agent under Wine against portal-sim.exe on the real named pipe: while the
portal stalls, drives are renamed; the agent gives up the stalled exchange within its bound, and
once the portal answers again the same portal-sim process shows the drives as they are."""

import unittest

import wine_harness as wh

EXCHANGE_BOUND_S = 20


def rename_both(description):
    drives = description["driveService"]["drives"]
    drives[0]["displayName"] = "Renamed \"1\""
    drives[1]["displayName"] = "Zweite Sicherung"
    description["volumes"]["P"]["label"] = "Projekte"
    description["volumes"]["Q"]["label"] = "Archiv"


class WinePortalFaults(unittest.TestCase):
    def setUp(self):
        self.workspace = wh.Workspace("portal-faults")
        self.addCleanup(self.workspace.remove)
        for letter in "PQ":
            self.addCleanup(wh.DriveLetter(self.workspace, letter).remove)
        self.service = wh.DriveService(self.workspace, {
            "driveService": {"state": "running", "instance": 1, "drives": [
                wh.stand_in_drive("SNFAULT1", "0001", "My Drive", "P", password_protected=False),
                wh.stand_in_drive("SNFAULT2", "0002", "Backup", "Q", password_protected=False),
            ]},
            "volumes": {"P": {"label": "Data"}, "Q": {"label": "Safe"}},
        })
        self.addCleanup(self.service.stop)
        self.control = self.workspace.path("portal-control")
        self.portal = wh.Portal(self.workspace, "--control", wh.windows_path(self.control))
        self.addCleanup(self.portal.stop)
        wh.fresh_log()
        self.agent = wh.Agent()
        self.addCleanup(self.agent.stop)

    def expected(self):
        d = self.service.description
        return {f"USB_ABCD_{e['typePart2']}_{e['serial']}":
                (e["displayName"], [f"{d['volumes'][e['letters']]['label']} ({e['letters']}:)"])
                for e in d["driveService"]["drives"]}

    def shown(self):
        return {device_id: (model["name"], [v["volumeName"] for v in model["volumes"]])
                for device_id, model in self.portal.devices().items()}

    def gave_up(self):
        return self.portal.output.read_text(errors="replace").count(
            "stalled until the client gave up")

    def test_a_stall_while_drives_change_converges_once_the_portal_answers(self):
        wh.wait_for(lambda: self.shown() == self.expected(), "the first picture")

        self.control.write_text("stall")
        self.service.update(rename_both)
        wh.wait_for(lambda: self.gave_up() >= 1, "the agent giving up a stall",
                    timeout=EXCHANGE_BOUND_S + 20)
        self.assertNotEqual(self.shown(), self.expected())

        self.control.write_text("ok")
        wh.wait_for(lambda: self.shown() == self.expected(),
                    "the portal's picture equal to the drives", timeout=30)
        self.assertEqual(self.portal.state()["invalid"], 0)
        self.assertGreaterEqual(len(self.portal.messages("device.refresh")), 2)


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
