"""The real Windows agent under Wine: it starts with a hidden window, a second copy in the same
session ends at once, a WM_CLOSE posted from another process ends it, and its log file appears
under the machine-wide application-data folder. Run by ctest in the cross build with the Wine
prefix of tools/wine-prefix.sh in the environment."""

import os
import sys
import unittest

import wine_harness as wh

DEADLINE_S = 30.0


class WineStartup(unittest.TestCase):
    def setUp(self):
        self.assertEqual(wh.agent_windows(), (0, 0), "an agent runs already in this prefix")
        self.log = wh.log_path()
        if self.log.exists():
            self.log.unlink()
        self.agent = wh.start(wh.AGENT)

    def tearDown(self):
        if self.agent.poll() is None:
            self.agent.kill()
            self.agent.wait(timeout=DEADLINE_S)

    def test_starts_hidden_once_logs_and_ends_on_close(self):
        wh.wait_for(lambda: wh.agent_windows()[0] == 1, "the agent window", timeout=DEADLINE_S)
        self.assertEqual(wh.agent_windows(), (1, 0), "the agent window is never shown")

        second = wh.wine(wh.AGENT, timeout=DEADLINE_S)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(wh.agent_windows(), (1, 0), "the second copy made no window")
        self.assertIsNone(self.agent.poll(), "the first agent still runs")

        wh.wait_for(self.log.exists, f"the log file {self.log}", timeout=DEADLINE_S)

        self.assertEqual(wh.wine(wh.WIN_CLOSE, wh.CAPTION, timeout=DEADLINE_S).returncode, 0)
        self.assertEqual(self.agent.wait(timeout=DEADLINE_S), 0)
        self.assertEqual(wh.agent_windows(), (0, 0))


if __name__ == "__main__":
    if "WINEPREFIX" not in os.environ:
        print("skipped: no WINEPREFIX (create one with tools/wine-prefix.sh)")
        sys.exit(wh.SKIPPED)
    unittest.main()
