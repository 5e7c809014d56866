"""Helpers for the end-to-end tests: a temporary machine root, the real executables, and waiting
for a condition with a deadline. Every process a test starts is ended when the test ends."""

import copy
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The helpers shared with the Wine tests (tests/e2e_support.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from e2e_support import end_all, stand_in_drive, track, track_folder, wait_for  # noqa: E402

BUILD_DIR = Path(os.environ.get("HV_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "dev"))
SOURCE_DIR = Path(os.environ.get("HV_SOURCE_DIR", Path(__file__).resolve().parents[2]))

AGENT = BUILD_DIR / "HVVazozAdivu"
PORTAL_SIM = BUILD_DIR / "tools" / "portal-sim" / "portal-sim"
TASKKILL_DIR = BUILD_DIR / "tools" / "taskkill"
PROTECT_PASSWORD = BUILD_DIR / "tools" / "protect-password" / "protect-password"

class Machine:
    """A machine root in a temporary folder, described by machine.json."""

    def __init__(self, description=None, user="tester"):
        self.root = track_folder(Path(tempfile.mkdtemp(prefix="hv-machine-")))
        self.description = copy.deepcopy(description or {})
        self.description.setdefault("user", user)
        (self.root / "drives" / "c").mkdir(parents=True)
        self.write()

    @property
    def user(self):
        return self.description["user"]

    def write(self):
        temp = self.root / "machine.json.tmp"
        temp.write_text(json.dumps(self.description, indent=2))
        os.replace(temp, self.root / "machine.json")

    def update(self, change):
        """Applies `change(description)` and rewrites the file."""
        change(self.description)
        self.write()

    def env(self, session=None):
        """The environment of a process on this machine; `session` picks a session's id."""
        env = dict(os.environ)
        env["HV_MACHINE_ROOT"] = str(self.root)
        if session is not None:
            env["HV_SESSION_ID"] = str(session)
        env["PATH"] = f"{TASKKILL_DIR}{os.pathsep}{env.get('PATH', '')}"
        return env

    def log_path(self, user=None):
        return (self.root / "drives" / "c" / "ProgramData" / "Halvorn" / "Logs" / "HV Apps" /
                (user or self.user) / "HVVazozAdivu.log")

    def log(self, user=None):
        path = self.log_path(user)
        return path.read_bytes().decode("latin-1") if path.exists() else ""

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# The disk toolkit as the installer database lists it, and its id in the portal's app list.
ZIVI_APP_ID = "com.hvn.branded.disktoolkit"
ZIVI_PRODUCT = {
    "upgradeCode": "{FA224FCD-9A28-4E74-82D2-704ABA3ACDA1}",
    "productCode": "{6F1C2A4E-0B7D-4C55-9A63-2E8D1F0B7C11}",
    "versionString": "2.1.0.7",
    "installLocation": "C:\\Program Files\\Halvorn\\HV Zivi Zadoduv\\",
}


def two_drive_description(password_protected):
    """The stand-in with two drives, My Drive (SN0001) on E: and Backup (SN0002) on F:, and the
    two volumes' labels and sizes."""
    return {
        "driveService": {"state": "running", "instance": 1, "drives": [
            stand_in_drive("SN0001", "0001", "My Drive", "E", password_protected),
            stand_in_drive("SN0002", "0002", "Backup", "F", password_protected),
        ]},
        "volumes": {
            "E": {"label": "Data", "totalBytes": 2000363188224, "freeBytes": 1940352294912},
            "F": {"label": "Safe", "totalBytes": 1000000000000, "freeBytes": 250000000000},
        },
    }


def start(command, machine, session=None, **kwargs):
    process = subprocess.Popen([str(c) for c in command], env=machine.env(session),
                               stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                               stderr=kwargs.pop("stderr", None), **kwargs)
    return track(process)


def start_agent(machine, session=None, **kwargs):
    return start([AGENT], machine, session, **kwargs)


class PortalSim:
    """portal-sim on the machine's pipe; its picture is read from the state file it keeps."""

    def __init__(self, machine, *flags, user=None):
        """Serves `user`'s pipe (default: the machine's user), keeping its own state file."""
        self.machine = machine
        suffix = f"-{user}" if user else ""
        self.state_file = machine.root / f"portal-state{suffix}.json"
        self.output_file = machine.root / f"portal-sim{suffix}.out"
        self._output = open(self.output_file, "wb")
        user_flags = ["--user", user] if user else []
        self.process = start([PORTAL_SIM, "--state", self.state_file, *user_flags, *flags],
                             machine, stdout=self._output, stderr=subprocess.STDOUT)
        pipe = machine.root / "pipe" / f"{user or machine.user}.hvn.smb.7uF14r"
        wait_for(pipe.exists, "portal-sim's pipe", 10)

    def state(self):
        try:
            return json.loads(self.state_file.read_text())
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def output(self):
        return self.output_file.read_bytes().decode("utf-8", "replace")

    def stop(self):
        stop(self.process)
        self._output.close()


def stop(process, sig=signal.SIGTERM, timeout=5.0):
    """Ends the process with `sig`; returns the seconds it took."""
    if process.poll() is not None:
        return 0.0
    started = time.monotonic()
    process.send_signal(sig)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError(f"{process.args[0]} did not end within {timeout} s of signal {sig}")
    return time.monotonic() - started


def run_tests(tests):
    """Runs the test functions in order; prints a summary line; exits non-zero on failure."""
    failed = 0
    for test in tests:
        name = test.__name__
        passed = False
        try:
            test()
            passed = True
            print(f"PASS {name}")
        except Exception as error:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print(f"FAIL {name}: {error}")
        finally:
            end_all(keep_folders=not passed)
    print(f"{len(tests) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
