"""The real Windows agent under Wine: it starts with a hidden window, a second copy in the same
session ends at once, a WM_CLOSE posted from another process ends it, and its log file appears
under the machine-wide application-data folder. Run by ctest in the cross build with the Wine
prefix of tools/wine-prefix.sh in the environment."""

import os
import pwd
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SKIPPED = 77
CAPTION = "HVVazozAdivu"
BUILD_DIR = Path(os.environ.get("HV_BUILD_DIR", "."))
AGENT = BUILD_DIR / "HVVazozAdivu.exe"
WIN_CLOSE = BUILD_DIR / "tools" / "win-close" / "win-close.exe"
DEADLINE_S = 30.0


def wine(*args, timeout=DEADLINE_S):
    # Output goes through a file: a Wine system process started on the way may inherit a pipe and
    # keep it open long after the program itself has ended.
    with tempfile.TemporaryFile(mode="w+") as output:
        done = subprocess.run(["wine", *map(str, args)], stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.DEVNULL, timeout=timeout)
        output.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode, output.read())


def agent_windows():
    """(windows, visible) with the agent's caption, as win-close --probe counts them."""
    probe = wine(WIN_CLOSE, "--probe", CAPTION)
    fields = dict(item.split("=") for item in probe.stdout.split())
    return int(fields["windows"]), int(fields["visible"])


def wait_for(condition, what, timeout=DEADLINE_S):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def log_path():
    # Wine's GetUserNameW is the Unix user; CSIDL_COMMON_APPDATA is C:\ProgramData.
    user = pwd.getpwuid(os.getuid()).pw_name
    return (Path(os.environ["WINEPREFIX"]) / "drive_c" / "ProgramData" / "Halvorn" / "Logs" /
            "HV Apps" / user / "HVVazozAdivu.log")


class WineStartup(unittest.TestCase):
    def setUp(self):
        self.assertEqual(agent_windows(), (0, 0), "an agent runs already in this prefix")
        self.log = log_path()
        if self.log.exists():
            self.log.unlink()
        self.agent = subprocess.Popen(["wine", str(AGENT)], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.agent.poll() is None:
            self.agent.kill()
            self.agent.wait(timeout=DEADLINE_S)

    def test_starts_hidden_once_logs_and_ends_on_close(self):
        wait_for(lambda: agent_windows()[0] == 1, "the agent window")
        self.assertEqual(agent_windows(), (1, 0), "the agent window is never shown")

        second = wine(AGENT)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(agent_windows(), (1, 0), "the second copy made no window")
        self.assertIsNone(self.agent.poll(), "the first agent still runs")

        wait_for(self.log.exists, f"the log file {self.log}")

        self.assertEqual(wine(WIN_CLOSE, CAPTION).returncode, 0)
        self.assertEqual(self.agent.wait(timeout=DEADLINE_S), 0)
        self.assertEqual(agent_windows(), (0, 0))


if __name__ == "__main__":
    if "WINEPREFIX" not in os.environ:
        print("skipped: no WINEPREFIX (create one with tools/wine-prefix.sh)")
        sys.exit(SKIPPED)
    unittest.main()
