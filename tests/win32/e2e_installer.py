"""The agent's own installer package under Wine's msiexec: a silent install puts the executable, its
translation file and the machine-wide Run value in place, and the Run command starts a hidden
agent that reaches portal-sim; a newer package replaces an older one, ending the agent that ran
and starting the new one; an older package is refused over a newer one and leaves the running
agent alone; removal ends the agent and takes files, folders and the Run value but leaves the
users' log and remembered passwords; a repair puts back a deleted translation file. Installing the
same version again, or a repair that replaces nothing, leaves the running agent alone; a repair
that fails restarts the agent it closed; an upgrade keeps the install folder of the installed
version (or moves to the INSTALLDIR given, removing the old folder); a package signed with a
throwaway test certificate and timestamp verifies and installs.

The older version is built here: wixl makes a package of the same source with a lower version,
around a copy of the executable whose version resource carries that version."""

import os
import shutil
import struct
import sys
import unittest
from pathlib import Path

import wine_harness as wh

sys.path.insert(0, str(wh.SOURCE_DIR / "tools" / "installer"))
import make_package  # noqa: E402  (the package's own build script)
import signing  # noqa: E402
import test_authority  # noqa: E402

PACKAGE = Path(os.environ.get("HV_PACKAGE", ""))
VERSION = os.environ.get("HV_VERSION", "")
SETUP_ACTIONS = wh.BUILD_DIR / "HVVazozAdivuSetup.dll"
AGENT_IMAGE = make_package.AGENT
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "HVVazozAdivu"
REMEMBERED_KEY = r"HKLM\Software\Halvorn\HV Vazoz Adivu"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
DOWNGRADE_MESSAGE = ("A newer version of HV Vazoz Adivu is already installed. Remove it first to "
                     "install this older version.")
INSTALL_TIMEOUT_S = 60
# A failed installation's exit code (1603), of which Wine hands on the low 8 bits.
INSTALL_FAILURE = 1603 & 0xFF


def program_files(*parts):
    return Path(os.environ["WINEPREFIX"], "drive_c", "Program Files", *parts)


def drive_c(*parts):
    return Path(os.environ["WINEPREFIX"], "drive_c", *parts)


INSTALL_DIR = program_files("Halvorn", "HV Vazoz Adivu")
INSTALLED_AGENT = INSTALL_DIR / AGENT_IMAGE
INSTALLED_TMX = INSTALL_DIR / "Locale" / "HVVazozAdivu.tmx"
INSTALLED_AGENT_COMMAND = r'"C:\Program Files\Halvorn\HV Vazoz Adivu\HVVazozAdivu.exe"'


def windows_folder(path):
    """The Windows form of a folder of the prefix's C: drive."""
    return "C:\\" + str(path.relative_to(drive_c())).replace("/", "\\")


def version_numbers(text):
    return tuple(int(part) for part in text.split("."))


def older_version(text):
    """A version just below `text`: the last non-zero part lowered by one, later parts zero."""
    numbers = list(version_numbers(text))
    last = max(i for i, n in enumerate(numbers) if n > 0)
    numbers[last] -= 1
    return ".".join(map(str, numbers[:last + 1] + [0] * (len(numbers) - last - 1)))


OLDER_VERSION = older_version(VERSION) if VERSION else ""


def file_version_of(version):
    """The four-part file version that the executable of a product version carries."""
    return version_numbers(version) + (0,)


def with_version(executable, version, copy):
    """A copy of the executable whose version resource says `version` (file and product)."""
    data = bytearray(Path(executable).read_bytes())
    at = data.index(make_package.FIXED_FILE_INFO_SIGNATURE)
    major, minor, patch = version_numbers(version)
    struct.pack_into("<IIII", data, at + 8, major << 16 | minor, patch << 16,
                     major << 16 | minor, patch << 16)
    Path(copy).write_bytes(data)


def build_package(folder, version, certificate=None):
    """The installer package of `version` from the build's payloads, the executable marked with
    that version; signed as the release is (executable and DLL, then the package) when a
    certificate is given."""
    folder.mkdir()
    with_version(wh.AGENT, version, folder / AGENT_IMAGE)
    shutil.copytree(wh.BUILD_DIR / "Locale", folder / "Locale")
    shutil.copy2(SETUP_ACTIONS, folder)
    if certificate:
        for payload in (folder / AGENT_IMAGE, folder / SETUP_ACTIONS.name):
            signing.sign(payload, certificate)
    package = folder / f"HVVazozAdivu-{version}-x64.msi"
    make_package.build(version, folder, package)
    if certificate:
        signing.sign(package, certificate)
    return package


def registered(version):
    """Whether Windows Installer lists the version's product among the machine's uninstall
    entries."""
    return make_package.product_code(version) in wh.registry_keys(UNINSTALL_KEY)


def run_command():
    return wh.registry_value(RUN_KEY, RUN_VALUE)


def agent_running():
    return wh.wine(wh.HELPER, "running", AGENT_IMAGE).returncode == 0


def close_agents():
    """Ends every agent the way a logoff does (WM_CLOSE), also one that msiexec started."""
    while wh.agent_windows()[0]:
        wh.wine(wh.WIN_CLOSE, wh.CAPTION)
        wh.wait_for(lambda: not agent_running(), "the agent to end after WM_CLOSE")


class WineInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packages = wh.Workspace("installer-packages")
        cls.older = build_package(cls.packages.path("older"), OLDER_VERSION)

    @classmethod
    def tearDownClass(cls):
        cls.packages.remove()

    def setUp(self):
        self.workspace = wh.Workspace("installer")
        self.addCleanup(self.workspace.remove)
        self.runs = 0
        self.remove_every_version()
        self.addCleanup(self.remove_every_version)
        self.addCleanup(close_agents)
        wh.fresh_log()

    def remove_every_version(self):
        installed = wh.registry_keys(UNINSTALL_KEY)
        for code in map(make_package.product_code, (VERSION, OLDER_VERSION)):
            if code in installed:
                wh.wine("msiexec", "/x", code, "/qn", timeout=INSTALL_TIMEOUT_S)

    def msiexec(self, *args):
        """One silent msiexec run with a verbose log; returns its exit code and the log."""
        self.runs += 1
        log = self.workspace.path(f"msiexec-{self.runs}.log")
        done = wh.wine("msiexec", *args, "/qn", "/l*v", wh.windows_path(log),
                       timeout=INSTALL_TIMEOUT_S)
        return done.returncode, log.read_text("latin-1") if log.exists() else ""

    def install(self, package):
        code, log = self.msiexec("/i", wh.windows_path(package))
        self.assertEqual(code, 0, f"msiexec /i {package.name}:\n{log[-2000:]}")

    def start_portal(self):
        portal = wh.Portal(self.workspace)
        self.addCleanup(portal.stop)
        # Agents end while the portal still answers: a tick waiting for a missing pipe would
        # hold up their WM_CLOSE.
        self.addCleanup(close_agents)
        return portal

    def start_run_command(self, command=INSTALLED_AGENT_COMMAND):
        """Starts the agent as a logon does: the Run value's command."""
        self.assertEqual(run_command(), command)
        agent = wh.Agent(command.strip('"'))
        self.addCleanup(agent.stop)
        return agent

    def start_agent_with_portal(self):
        self.start_portal()
        agent = self.start_run_command()
        wh.wait_for(lambda: "New Portal session" in wh.log_text(), "the portal session")
        return agent

    def test_install_puts_files_and_run_value_and_the_run_command_reaches_the_portal(self):
        self.install(PACKAGE)
        self.assertEqual(INSTALLED_AGENT.read_bytes(), wh.AGENT.read_bytes())
        self.assertEqual(INSTALLED_TMX.read_bytes(), (wh.BUILD_DIR / "Locale" /
                                                      "HVVazozAdivu.tmx").read_bytes())
        self.assertEqual(make_package.file_version(INSTALLED_AGENT), file_version_of(VERSION))
        self.assertTrue(registered(VERSION))
        self.assertFalse(agent_running(), "a fresh install starts no agent")

        portal = self.start_portal()
        self.start_run_command()
        self.assertEqual(wh.agent_windows(), (1, 0), "the agent window is hidden")
        wh.wait_for(lambda: "New Portal session - refresh Portal" in wh.log_text(),
                    "the portal session")
        self.assertIn(r"Selected locale TMX file  : C:\Program Files\Halvorn\HV Vazoz Adivu"
                      r"\Locale\HVVazozAdivu.tmx", wh.log_text())
        wh.wait_for(lambda: portal.messages(), "a message at portal-sim")

    def test_upgrade_replaces_the_executable_and_restarts_the_agent(self):
        self.install(self.older)
        self.assertEqual(make_package.file_version(INSTALLED_AGENT), file_version_of(OLDER_VERSION))
        portal = self.start_portal()
        old_agent = self.start_run_command()
        wh.wait_for(lambda: "New Portal session" in wh.log_text(), "the old agent's portal session")

        self.install(PACKAGE)

        self.assertEqual(wh.wait_ended(old_agent.process, "the old agent"), 0,
                         "the old agent ended on WM_CLOSE")
        self.assertEqual(INSTALLED_AGENT.read_bytes(), wh.AGENT.read_bytes())
        self.assertFalse(registered(OLDER_VERSION))
        self.assertTrue(registered(VERSION))
        self.assertEqual(run_command(), INSTALLED_AGENT_COMMAND)
        wh.wait_for(lambda: wh.log_text().count("New Portal session") == 2,
                    "the new agent's portal session")
        self.assertEqual(wh.agent_windows(), (1, 0))
        self.assertEqual(portal.state()["invalid"], 0)

    def test_the_same_version_again_or_a_repair_that_replaces_nothing_keeps_the_agent(self):
        self.install(PACKAGE)
        agent = self.start_agent_with_portal()

        for args in (("/i", wh.windows_path(PACKAGE)),
                     ("/i", wh.windows_path(PACKAGE), "REINSTALL=ALL", "REINSTALLMODE=omus")):
            with self.subTest(args=args):
                code, log = self.msiexec(*args)
                self.assertEqual(code, 0, log[-2000:])
                self.assertNotIn("running agents ended after WM_CLOSE", log)
                self.assertIsNone(agent.process.poll(), "the running agent is left alone")
        self.assertEqual(wh.agent_windows(), (1, 0))

    def test_a_failed_repair_restarts_the_agent_it_closed(self):
        self.install(PACKAGE)
        old_agent = self.start_agent_with_portal()
        # A folder where the translation file goes: the repair cannot write it and fails.
        INSTALLED_TMX.unlink()
        INSTALLED_TMX.mkdir()
        self.addCleanup(INSTALLED_TMX.rmdir)

        code, log = self.msiexec("/i", wh.windows_path(PACKAGE), "REINSTALL=ALL",
                                 "REINSTALLMODE=amus")

        self.assertEqual(code, INSTALL_FAILURE, log[-2000:])
        self.assertRegex(log, r"StartAgent: started .*HVVazozAdivu\.exe with ")
        self.assertEqual(wh.wait_ended(old_agent.process, "the agent closed by the repair"), 0)
        wh.wait_for(lambda: wh.log_text().count("New Portal session") == 2,
                    "the restarted agent's portal session")
        self.assertEqual(wh.agent_windows(), (1, 0))

    def test_an_upgrade_stays_in_a_custom_install_folder_or_moves_where_told(self):
        custom, moved = drive_c("HV Custom", "Agent"), drive_c("HV Moved", "Agent")
        for parent in (custom.parent, moved.parent):
            self.addCleanup(shutil.rmtree, parent, True)
        # An installed version that did not remember its folder is found by its agent's file.
        for told, forgotten, folder in ((None, False, custom), (None, True, custom),
                                        (moved, False, moved)):
            with self.subTest(told=told, forgotten=forgotten):
                self.remove_every_version()
                code, log = self.msiexec("/i", wh.windows_path(self.older),
                                         f"INSTALLDIR={windows_folder(custom)}")
                self.assertEqual(code, 0, log[-2000:])
                self.assertTrue((custom / AGENT_IMAGE).exists())
                if forgotten:
                    wh.delete_registry_value(REMEMBERED_KEY, "InstallDir")

                code, log = self.msiexec("/i", wh.windows_path(PACKAGE),
                                         *([f"INSTALLDIR={windows_folder(told)}"] if told else []))

                self.assertEqual(code, 0, log[-2000:])
                self.assertEqual((folder / AGENT_IMAGE).read_bytes(), wh.AGENT.read_bytes())
                self.assertEqual(run_command(), f'"{windows_folder(folder)}\\{AGENT_IMAGE}"')
                self.assertFalse(INSTALL_DIR.exists(), "nothing went to Program Files")
                self.assertEqual(custom.exists(), folder == custom, "the old folder is removed")

    def test_a_signed_package_verifies_and_installs(self):
        with test_authority.TestAuthority(self.workspace.path("authority")) as authority:
            certificate = signing.Certificate(authority.pfx, authority.password_file,
                                              authority.timestamp_url)
            folder = self.workspace.path("signed")
            package = build_package(folder, VERSION, certificate)
            for signed in (folder / AGENT_IMAGE, folder / SETUP_ACTIONS.name, package):
                ok, output = signing.verify(signed, authority.ca_file, authority.ca_file)
                self.assertTrue(ok, output)

        self.install(package)

        self.assertEqual(INSTALLED_AGENT.read_bytes(), (folder / AGENT_IMAGE).read_bytes())
        self.assertTrue(registered(VERSION))

    def test_an_older_package_is_refused_and_changes_nothing(self):
        self.install(PACKAGE)
        self.start_portal()
        agent = self.start_run_command()

        code, log = self.msiexec("/i", wh.windows_path(self.older))

        self.assertNotEqual(code, 0)
        self.assertIn(DOWNGRADE_MESSAGE, log.splitlines(), "the refusal is logged")
        self.assertEqual(INSTALLED_AGENT.read_bytes(), wh.AGENT.read_bytes())
        self.assertFalse(registered(OLDER_VERSION))
        self.assertIsNone(agent.process.poll(), "the running agent is left alone")

    def test_removal_ends_the_agent_and_keeps_the_users_log_and_passwords(self):
        self.install(PACKAGE)
        wh.wine("reg", "add", wh.CREDENTIALS_KEY, "/v", "HV-INSTALLER-TEST", "/t", "REG_BINARY",
                "/d", "00", "/f")
        self.addCleanup(wh.delete_registry_value, wh.CREDENTIALS_KEY, "HV-INSTALLER-TEST")
        self.start_portal()
        agent = self.start_run_command()
        wh.wait_for(lambda: "New Portal session" in wh.log_text(), "the portal session")

        code, log = self.msiexec("/x", wh.windows_path(PACKAGE))

        self.assertEqual(code, 0, log[-2000:])
        self.assertEqual(wh.wait_ended(agent.process, "the agent"), 0)
        self.assertFalse(agent_running())
        self.assertFalse(program_files("Halvorn").exists(), "the package's folders are gone")
        self.assertIsNone(run_command())
        self.assertFalse(registered(VERSION))
        self.assertTrue(wh.log_path().exists(), "the user's log stays")
        self.assertIn("HV-INSTALLER-TEST", wh.registry_values(wh.CREDENTIALS_KEY))

    def test_repair_restores_a_deleted_translation_file(self):
        self.install(PACKAGE)
        INSTALLED_TMX.unlink()

        # Wine's msiexec does not implement /f; this is the repair that /fa stands for.
        code, log = self.msiexec("/i", wh.windows_path(PACKAGE), "REINSTALL=ALL",
                                 "REINSTALLMODE=amus")

        self.assertEqual(code, 0, log[-2000:])
        self.assertEqual(INSTALLED_TMX.read_bytes(), (wh.BUILD_DIR / "Locale" /
                                                      "HVVazozAdivu.tmx").read_bytes())


if __name__ == "__main__":
    wh.require_prefix()
    if not PACKAGE.is_file() or not VERSION:
        print(f"skipped: no installer package {PACKAGE} (wixl missing?)")
        raise SystemExit(wh.SKIPPED)
    unittest.main()
