"""Helpers for the end-to-end tests of the real Windows executables under Wine: the agent, the
portal stand-in (portal-sim.exe) on its real named pipe, and the out-of-process drive service
stand-in (drive-service-sim.exe, a LocalServer32 COM server) reading a machine description.

Every test runs in the Wine prefix named by WINEPREFIX (tools/wine-prefix.sh makes one and keeps
its wineserver up); without it a script exits with 77, which ctest counts as skipped. Output of
Wine processes goes through files, never pipes: a Wine system process started on the way may
inherit a pipe and hold it open long after the program itself has ended. Every process a test
starts is ended by the test, each in its own clean way, and whatever a test puts into the prefix
(drive letters, registry values, installed packages) it takes out again."""

import functools
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The helpers shared with the native end-to-end tests (tests/e2e_support.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import e2e_support  # noqa: E402
from e2e_support import stand_in_drive  # noqa: E402,F401 (for the test scripts)

SKIPPED = 77
BUILD_DIR = Path(os.environ.get("HV_BUILD_DIR", "."))
SOURCE_DIR = Path(os.environ.get("HV_SOURCE_DIR", Path(__file__).resolve().parents[2]))

AGENT = BUILD_DIR / "HVVazozAdivu.exe"
PORTAL_SIM = BUILD_DIR / "tools" / "portal-sim" / "portal-sim.exe"
DRIVE_SERVICE_SIM = BUILD_DIR / "tools" / "drive-service-sim" / "drive-service-sim.exe"
WIN_CLOSE = BUILD_DIR / "tools" / "win-close" / "win-close.exe"
HELPER = BUILD_DIR / "tools" / "wine-e2e-helper" / "wine-e2e-helper.exe"
PROTECT_PASSWORD = BUILD_DIR / "tools" / "protect-password" / "protect-password.exe"
MSI_DIR = BUILD_DIR / "tests" / "installer_msi"

CAPTION = "HVVazozAdivu"
DEADLINE_S = 20.0
CREDENTIALS_KEY = r"HKCU\Software\Halvorn\HV Zaduvezur\Credentials"

def require_prefix():
    """Exits with the skip code when there is no Wine prefix to run in."""
    if "WINEPREFIX" not in os.environ:
        print("skipped: no WINEPREFIX (create one with tools/wine-prefix.sh)")
        sys.exit(SKIPPED)
    missing = [p for p in (AGENT, PORTAL_SIM, DRIVE_SERVICE_SIM, WIN_CLOSE, HELPER)
               if not p.exists()]
    if missing:
        print(f"skipped: not built: {', '.join(map(str, missing))}")
        sys.exit(SKIPPED)


def windows_path(path):
    """The Windows form of a host path: Wine's Z: drive is the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def user_name():
    # Wine's GetUserNameW is the Unix user: it names the log folder and the portal pipe.
    return pwd.getpwuid(os.getuid()).pw_name


# The shared wait with the Wine tests' deadline, looking less often (a look may start a Wine
# process): wait_for(condition, what, timeout=DEADLINE_S).
wait_for = functools.partial(e2e_support.wait_for, timeout=DEADLINE_S, interval=0.1)


def wine(*args, timeout=DEADLINE_S, env=None):
    """Runs a Windows program to its end; returns its exit code and its standard output."""
    with tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace") as output:
        done = subprocess.run(["wine", *map(str, args)], stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.DEVNULL, timeout=timeout, env=env)
        output.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode, output.read())


def start(*args, output=None, env=None):
    """Starts a Windows program and leaves it running; its output goes to the file `output`."""
    stdout = open(output, "wb") if output else subprocess.DEVNULL
    try:
        process = subprocess.Popen(["wine", *map(str, args)], stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.STDOUT if output else
                                   subprocess.DEVNULL, env=env)
    finally:
        if output:
            stdout.close()
    return e2e_support.track(process)


def wait_ended(process, what, timeout=DEADLINE_S):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{what} did not end within {timeout} s") from None


def taskkill(image):
    """Wine's taskkill: exit 0 when processes were ended, 128 when none ran."""
    return wine("taskkill", "/f", "/im", image).returncode


class Workspace:
    """A temporary folder for one test: the machine description, state and output files."""

    def __init__(self, name):
        self.root = Path(tempfile.mkdtemp(prefix=f"hv-e2e-{name}-"))

    def path(self, *parts):
        return self.root.joinpath(*parts)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class DriveService:
    """drive-service-sim.exe over `<folder>/machine.json`: registered as the drive service's
    LocalServer32 class, started by the test (so the test knows the process), ended with WM_QUIT
    to its main thread so that it revokes its class object (Wine keeps a killed server in its
    running-class table) and unregistered again."""

    def __init__(self, workspace, description):
        self.folder = workspace.path("machine")
        self.folder.mkdir()
        self.description = json.loads(json.dumps(description))
        self.output = workspace.path("drive-service-sim.out")
        self.write()
        machine = windows_path(self.folder)
        registered = wine(DRIVE_SERVICE_SIM, "--machine", machine, "/RegServer")
        if registered.returncode != 0:
            raise AssertionError(f"drive-service-sim /RegServer exited {registered.returncode}")
        self.process = start(DRIVE_SERVICE_SIM, "--machine", machine, output=self.output)
        try:
            wait_for(lambda: "ready" in self.output.read_text(errors="replace"),
                     "drive-service-sim to be ready")
        except AssertionError:
            self.stop()
            raise

    def write(self):
        temp = self.folder / "machine.json.tmp"
        temp.write_text(json.dumps(self.description, indent=2, ensure_ascii=False),
                        encoding="utf-8")
        os.replace(temp, self.folder / "machine.json")

    def update(self, change):
        """Applies `change(description)`; the server reads the file again within 100 ms."""
        change(self.description)
        self.write()

    def stop(self):
        if self.process.poll() is None:
            ended = wine(HELPER, "post-quit", DRIVE_SERVICE_SIM.name, 10000).returncode
            wait_ended(self.process, "drive-service-sim after WM_QUIT")
            assert ended == 0, f"post-quit exited {ended}"
        wine(DRIVE_SERVICE_SIM, "/UnregServer")


class Portal:
    """portal-sim.exe on the real pipe \\\\.\\pipe\\<user>.hvn.smb.7uF14r; its picture is read from
    the state file it rewrites after every connection."""

    def __init__(self, workspace, *flags):
        self.state_file = workspace.path("portal-state.json")
        self.output = workspace.path("portal-sim.out")
        self.process = start(PORTAL_SIM, "--state", windows_path(self.state_file), *flags,
                             output=self.output)
        pipe = f"{user_name()}.hvn.smb.7uF14r"
        if wine(HELPER, "wait-pipe", pipe, int(DEADLINE_S * 1000)).returncode != 0:
            self.stop()
            raise AssertionError(f"portal-sim's pipe {pipe} did not appear")

    def state(self):
        try:
            return json.loads(self.state_file.read_text(encoding="utf-8"))
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def devices(self):
        state = self.state()
        return state["devices"] if state else {}

    def apps(self):
        state = self.state()
        return state["apps"] if state else {}

    def notifications(self):
        state = self.state()
        return state["notifications"] if state else {}

    def messages(self, kind=None):
        state = self.state()
        found = state["messages"] if state else []
        return [m for m in found if kind is None or m.get("type") == kind]

    def models(self, kind):
        """The models of every message of one kind, in arrival order."""
        return [entry["model"] for m in self.messages(kind) for entry in m["context"]]

    def stop(self):
        # Under Wine a Unix signal does not reach portal-sim's Ctrl+C handler.
        if self.process.poll() is None:
            taskkill(PORTAL_SIM.name)
            wait_ended(self.process, "portal-sim after taskkill")


def agent_windows():
    """(windows, visible) with the agent's caption, as win-close --probe counts them."""
    fields = dict(item.split("=") for item in wine(WIN_CLOSE, "--probe", CAPTION).stdout.split())
    return int(fields["windows"]), int(fields["visible"])


class Agent:
    """The agent (or a copy of it elsewhere), ended the way a session manager ends it: WM_CLOSE
    to its window."""

    def __init__(self, executable=AGENT, env=None):
        assert agent_windows() == (0, 0), "an agent runs already in this prefix"
        self.process = start(executable, env=env)
        wait_for(lambda: agent_windows()[0] == 1, "the agent window")

    def stop(self):
        if self.process.poll() is not None:
            return
        closed = wine(WIN_CLOSE, CAPTION).returncode
        assert closed == 0, f"win-close exited {closed}"
        assert wait_ended(self.process, "the agent after WM_CLOSE") == 0


def log_path():
    # CSIDL_COMMON_APPDATA is C:\ProgramData under Wine.
    return (Path(os.environ["WINEPREFIX"]) / "drive_c" / "ProgramData" / "Halvorn" / "Logs" /
            "HV Apps" / user_name() / "HVVazozAdivu.log")


def fresh_log():
    """Removes the agent's log so that a test reads only its own run's lines."""
    path = log_path()
    if path.exists():
        path.unlink()
    return path


def log_text():
    path = log_path()
    return path.read_bytes().decode("latin-1") if path.exists() else ""


def failed_sends():
    """How many messages the portal did not acknowledge (each is logged with its text)."""
    return log_text().count("> SendMessageToPortal")


class DriveLetter:
    """A drive letter of the prefix: dosdevices/<x>: links to a folder, which Wine then serves as
    a fixed drive with the host disk's sizes."""

    def __init__(self, workspace, letter):
        self.letter = letter.upper()
        self.folder = workspace.path(f"drive-{letter.lower()}")
        self.folder.mkdir()
        self.link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"{letter.lower()}:"
        assert not os.path.lexists(self.link), f"drive {self.letter}: exists in the prefix"
        self.link.symlink_to(self.folder)

    def remove(self):
        if os.path.lexists(self.link):
            self.link.unlink()


def _registry_listing(key, *options):
    """The lines of `wine reg query`; none when the key or value is missing."""
    listing = wine("reg", "query", key, *options)
    return listing.stdout.splitlines() if listing.returncode == 0 else []


def _registry_entries(key, *options):
    """(name, type, data) of each value line: reg separates the columns with four blanks."""
    entries = []
    for line in _registry_listing(key, *options):
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            entries.append((parts[0], parts[1], parts[2] if len(parts) > 2 else ""))
    return entries


def registry_values(key):
    """Value names under a registry key (`wine reg query`); empty when the key is missing."""
    return {name for name, _, _ in _registry_entries(key)}


def registry_value(key, name):
    """The data of one registry value as text, or None when it is missing."""
    found = [data for value, _, data in _registry_entries(key, "/v", name) if value == name]
    return found[0] if found else None


def registry_keys(key):
    """Names of the subkeys directly under a registry key; empty when the key is missing."""
    prefix = "HKEY_LOCAL_MACHINE" + key[4:] + "\\" if key.startswith("HKLM\\") else key + "\\"
    return {line.strip()[len(prefix):] for line in _registry_listing(key)
            if line.strip().lower().startswith(prefix.lower())}


def delete_registry_value(key, name):
    wine("reg", "delete", key, "/v", name, "/f")


def set_the_scene(test, name, description=None, letters="", agent=True):
    """The scene of a scenario, each piece taken down when `test` ends: a workspace, the drive
    letters it serves, the drive service over `description` (none without one), the portal, a
    fresh log, and the agent unless `agent` is false. The pieces become attributes of `test`."""
    test.workspace = Workspace(name)
    test.addCleanup(test.workspace.remove)
    for letter in letters:
        test.addCleanup(DriveLetter(test.workspace, letter).remove)
    if description is not None:
        test.service = DriveService(test.workspace, description)
        test.addCleanup(test.service.stop)
    test.portal = Portal(test.workspace)
    test.addCleanup(test.portal.stop)
    fresh_log()
    if agent:
        test.agent = Agent()
        test.addCleanup(test.agent.stop)
