"""The real Windows agent under Wine against Windows Installer and the process list: packages of
the Zivi Zadoduv app (built with wixl, carrying its upgrade code) installed, upgraded and removed
with msiexec reach portal-sim as exactly one app.post, one app.post with the new version and one
app.delete; and a process named HVDiskToolkitHelper.exe is ended by the agent's periodic cleanup.

On Windows an installation always runs two msiexec.exe processes, the installer service's and the
client's, and the agent leaves the installer alone while it sees two. Wine installs inside the one
client process, so each msiexec run here has a second msiexec.exe (a harmless program under that
name) beside it, as on Windows; the agent then reads the installer only before and after a run,
never half-way through an upgrade."""

import shutil
import unittest

import wine_harness as wh

ZIVI_APP_ID = "com.hvn.branded.disktoolkit"
PRODUCT_CODES = ["{6F1C2A4E-0B7D-4C55-9A63-2E8D1F0B7C11}", "{6F1C2A4E-0B7D-4C55-9A63-2E8D1F0B7C12}"]
PACKAGES = [wh.MSI_DIR / "zivi-1.msi", wh.MSI_DIR / "zivi-2.msi"]
HELPER_IMAGE = "HVDiskToolkitHelper.exe"
INSTALLER_IMAGE = "msiexec.exe"


class WineApps(unittest.TestCase):
    def setUp(self):
        wh.set_the_scene(self, "apps", agent=False)

    def start_agent(self):
        agent = wh.Agent()
        self.addCleanup(agent.stop)
        wh.wait_for(lambda: "New Portal session - refresh Portal" in wh.log_text(),
                    "the portal session")
        return agent

    def program_named(self, image):
        """A copy of the harmless helper tool under another image name."""
        folder = self.workspace.path("programs")
        folder.mkdir(exist_ok=True)
        shutil.copy2(wh.HELPER, folder / image)
        return folder / image

    def msiexec(self, *args):
        """One msiexec run with the installer service's msiexec.exe beside it."""
        service = wh.start(self.program_named(INSTALLER_IMAGE), "wait", 60)
        try:
            wh.wait_for(lambda: wh.wine(wh.HELPER, "running", INSTALLER_IMAGE).returncode == 0,
                        "the installer service stand-in")
            done = wh.wine("msiexec", *args, "/qn", timeout=60)
        finally:
            wh.taskkill(INSTALLER_IMAGE)
            wh.wait_ended(service, "the installer service stand-in")
        self.assertEqual(done.returncode, 0, f"msiexec {' '.join(map(str, args))}")

    def uninstall_everything(self):
        for product in PRODUCT_CODES:
            wh.wine("msiexec", "/x", product, "/qn", timeout=60)

    def zivi_messages(self):
        """(kind, version) of every app message about the Zivi Zadoduv app, in order."""
        return [(m["type"], entry["model"].get("version"))
                for m in self.portal.messages() if m.get("type", "").startswith("app.")
                for entry in m["context"] if entry["model"]["appId"] == ZIVI_APP_ID]

    def zivi_version(self):
        app = self.portal.apps().get(ZIVI_APP_ID)
        return app["version"] if app else None

    def test_install_upgrade_and_removal_reach_the_portal_once_each(self):
        if not all(p.exists() for p in PACKAGES):
            self.skipTest(f"no test packages in {wh.MSI_DIR} (wixl missing)")
        self.uninstall_everything()
        self.addCleanup(self.uninstall_everything)
        self.start_agent()
        # The portal session's refresh deletes every app once.
        wh.wait_for(lambda: self.zivi_messages() == [("app.delete", "")], "the refresh")

        self.msiexec("/i", wh.windows_path(PACKAGES[0]))
        wh.wait_for(lambda: self.zivi_version() == "1.0.0", "version 1 posted")
        app = self.portal.apps()[ZIVI_APP_ID]
        self.assertEqual(app["name"], "HV Zivi Zadoduv")
        self.assertTrue(app["openAction"]["command"].endswith(
            '\\HV Zivi Zadoduv\\HVDiskToolkit.exe"'), app["openAction"]["command"])

        self.msiexec("/i", wh.windows_path(PACKAGES[1]))
        wh.wait_for(lambda: self.zivi_version() == "2.0.0", "version 2 posted")

        self.msiexec("/x", wh.windows_path(PACKAGES[1]))
        wh.wait_for(lambda: self.zivi_version() is None, "the app deleted")

        self.assertEqual(self.zivi_messages(), [
            ("app.delete", ""), ("app.post", "1.0.0"), ("app.post", "2.0.0"), ("app.delete", ""),
        ])
        self.assertEqual(self.portal.state()["invalid"], 0)
        self.assertEqual(wh.failed_sends(), 0)

    def test_a_helper_process_is_ended_within_about_eight_seconds(self):
        self.start_agent()
        helper = wh.start(self.program_named(HELPER_IMAGE), "wait", 60)
        self.addCleanup(lambda: helper.poll() is None and wh.taskkill(HELPER_IMAGE))
        # The cleanup runs on every fifth timer event: about every five seconds. The helper would
        # wait 60 s on its own (Wine's taskkill /f ends a process with exit code 0).
        wh.wait_ended(helper, "the helper process", timeout=8)


if __name__ == "__main__":
    wh.require_prefix()
    unittest.main()
