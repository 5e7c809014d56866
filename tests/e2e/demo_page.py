"""The demo on portal-sim's page, for the browser tests: the demo machine, portal-sim with its
page and machine panel, the agent, and headless chromium on the page."""

import http.client
import json
import re
import subprocess
import sys
from urllib.parse import urlsplit

import harness
from browser import Browser, find_chromium
from harness import SOURCE_DIR, Machine, PortalSim, run_tests, start_agent, wait_for


class DemoOnPage:
    """The demo machine, portal-sim with its page and machine panel, the agent, and a browser on
    the page."""

    def __init__(self):
        self.machine = Machine(user="demo")
        subprocess.run(["bash", SOURCE_DIR / "tools" / "demo-machine.sh", self.machine.root],
                       check=True)
        self.portal = PortalSim(self.machine, "--http", "127.0.0.1:0", "--machine-panel")
        self.address = wait_for(self._page_address, "portal-sim's page address", 10)
        self.origin = self.address.split("/?", 1)[0]  # the address without the run's secret
        self.agent = start_agent(self.machine)
        self.browser = Browser()
        harness.track(self.browser.process)
        self.browser.open(self.address)

    def _page_address(self):
        found = re.search(r"^portal-sim: page (http://\S+)$", self.portal.output(), re.M)
        return found.group(1) if found else None

    def secret(self):
        return self.address.split("token=", 1)[1]

    def request(self, method, path, body=None, headers=None, cookie=True, timeout=10):
        """One request to the page's server as another program would send it: (status, headers,
        body). By default it carries the run's secret as the page's cookie, and nothing else."""
        parts = urlsplit(self.origin)
        sent = {"Host": parts.netloc, "Connection": "close"}
        if cookie:
            sent["Cookie"] = f"portal-sim-{parts.port}={self.secret()}"
        sent.update(headers or {})
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=sent)
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()

    def view(self):
        """The picture /state gives the page."""
        status, _, body = self.request("GET", "/state")
        assert status == 200, status
        return json.loads(body)["view"]

    def controls_enabled(self):
        """Whether the page's switches and panel can be used."""
        return self.browser.evaluate(
            "[...document.querySelectorAll('fieldset.controls')].map((f) => !f.disabled)")

    def end(self):
        self.browser.close()
        harness.stop(self.agent)
        self.portal.stop()
        self.machine.remove()

    def page(self):
        """What the page shows: the drive cards with their notifications, the apps, the mode."""
        return self.browser.evaluate("""(() => ({
            mode: (document.querySelector('#switches button.on') || {}).dataset?.mode,
            cards: Object.fromEntries([...document.querySelectorAll('.card.device')].map((card) => [
                card.dataset.deviceId, {
                    name: card.querySelector('.device-name').textContent,
                    locked: card.querySelector('.lock-state').textContent === 'locked',
                    volumes: card.querySelectorAll('.volume').length,
                    unlock: !!card.querySelector('[data-action=unlock]'),
                    notes: Object.fromEntries([...card.querySelectorAll('.notification')].map(
                        (note) => [note.dataset.uuid, note.querySelector('.text').textContent])),
                }])),
            apps: [...document.querySelectorAll('.app')].map((row) => row.dataset.appId),
            noAnswer: [...document.querySelectorAll('#timeline td.status-bad')].length,
        }))()""")

    def press(self, control, drive=None):
        """Clicks the panel's button for `control` (of the drive with that panel index)."""
        scope = f"[data-drive='{drive}'] " if drive is not None else ""
        clicked = self.browser.evaluate(
            f"""(() => {{ const b = document.querySelector("#machine {scope}[data-control='{control}']");
                if (b) b.click(); return !!b; }})()""")
        assert clicked, f"no {control} button for drive {drive} on the page"

    def switch(self, mode):
        self.browser.evaluate(f"document.querySelector('#switches [data-mode=\"{mode}\"]').click()")
        wait_for(lambda: self.page()["mode"] == mode, f"the {mode} switch on", 5)

    def panel_index(self, name):
        drives = self.browser.evaluate(
            "[...document.querySelectorAll('#machine .drive')].map((d) => d.querySelector('.label').textContent)")
        return drives.index(name)

    def machine_picture(self):
        """What the portal should show for machine.json: per plugged drive (serial, name,
        locked), and per condition (serial, notification kind). A RAID set is one drive."""
        description = json.loads((self.machine.root / "machine.json").read_text())
        drives, notes = set(), set()
        for drive in description["driveService"]["drives"]:
            locked = drive.get("locked", False)
            drives.add((drive["serial"], drive["displayName"], locked))
            if locked:
                notes.add((drive["serial"], "DriveLocked"))
            elif drive.get("raidBad"):
                notes.add((drive["serial"], "RAIDBad"))
            if drive.get("temperatureState") == 2:
                notes.add((drive["serial"], "TemperatureHot"))
        return drives, notes

    def page_picture(self):
        """The same, as the page shows it."""
        drives, notes = set(), set()
        for card_id, card in self.page()["cards"].items():
            serial = card_id.rsplit("_", 1)[-1]
            drives.add((serial, card["name"], card["locked"]))
            notes.update((serial, uuid.rsplit("_", 1)[-1]) for uuid in card["notes"])
        return drives, notes

    def page_matches_machine(self):
        return self.page_picture() == self.machine_picture()


def run_browser_tests(tests):
    """Runs the tests, or skips them all (exit 77) when chromium is not installed."""
    if not find_chromium():
        print("SKIP: chromium is not installed (tools/install-deps.sh installs it)")
        sys.exit(77)
    run_tests(tests)
