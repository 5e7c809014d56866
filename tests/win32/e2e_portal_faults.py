"""The real Windows agent under Wine against portal-sim.exe on the real named pipe: while the
portal stalls, or answers 500, drives are renamed; the agent gives up the stalled exchange within
its bound (takes the 500 as a failure, not a delivery), and once the portal answers again the same
portal-sim process shows the drives as they are. A WM_CLOSE while a reply is held ends the agent
within about a second."""

import time
import unittest

import wine_harness as wh

EXCHANGE_BOUND_S = 20
# The close timer's 100 ms and the teardown, on a loaded machine under Wine.
ABOUT_A_SECOND_S = 2.0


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

    def test_a_500_while_drives_change_converges_once_the_portal_answers(self):
        wh.wait_for(lambda: self.shown() == self.expected(), "the first picture")

        self.control.write_text("500")
        self.service.update(rename_both)
        wh.wait_for(lambda: "-> 500" in self.portal.output.read_text(errors="replace"),
                    "a change answered with 500", timeout=30)
        self.assertNotEqual(self.shown(), self.expected())

        self.control.write_text("ok")
        wh.wait_for(lambda: self.shown() == self.expected(),
                    "the portal's picture equal to the drives", timeout=40)
        self.assertEqual(self.portal.state()["invalid"], 0)
        self.assertGreaterEqual(len(self.portal.messages("device.refresh")), 2)

    def test_wm_close_during_a_held_reply_ends_the_agent_within_about_a_second(self):
        wh.wait_for(lambda: self.shown() == self.expected(), "the first picture")

        self.control.write_text("stall")
        self.service.update(rename_both)
        wh.wait_for(lambda: "stalling:" in self.portal.output.read_text(errors="replace"),
                    "a held request", timeout=30)
        self.assertEqual(wh.wine(wh.WIN_CLOSE, wh.CAPTION).returncode, 0)
        posted = time.monotonic()
        self.assertEqual(wh.wait_ended(self.agent.process, "the agent after WM_CLOSE"), 0)
        took = time.monotonic() - posted
        print(f"WM_CLOSE during a held reply: the agent ended {took:.2f} s after it was posted")
        self.assertLessEqual(took, ABOUT_A_SECOND_S)


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
