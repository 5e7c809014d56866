"""portal-sim's page says what it knows, in headless chromium with the agent on the demo machine:
screenshots at 375 px (nothing wider than the screen) and in dark mode for the README; a
half-typed name and its focus survive an update of the panel; a new notification is announced
in the polite live region; a malformed drive record becomes an
error card with its raw text and the other drives stay; the agent stopped -> "no agent
connected"; portal-sim not answering -> controls disabled, back when it answers; portal-sim gone
-> controls disabled. Screenshots go to <build>/test-artifacts/."""

import json
import signal
import socket

from demo_page import DemoOnPage, run_browser_tests
from harness import BUILD_DIR, stop, wait_for

ARTIFACTS = BUILD_DIR / "test-artifacts"
HOSTILE = "<img src=x onerror=\"document.body.dataset.owned=1\">"


def send_to_pipe(demo, model):
    """One device.post with `model`, straight to portal-sim's pipe, as the agent would send it."""
    body = json.dumps({"sourceId": "com.hvn.vazozadivu", "priority": 1, "notification": {
        "type": "com.hvn.portal.device.post", "context": [{"model": model}]}}).encode()
    head = f"POST /smb/notification HTTP/1.1\r\nContent-Length: {len(body)}\r\n\r\n".encode()
    pipe = demo.machine.root / "pipe" / f"{demo.machine.user}.hvn.smb.7uF14r"

    def sent():
        with socket.socket(socket.AF_UNIX) as connection:
            try:
                connection.connect(str(pipe))
                connection.sendall(head + body)
                return connection.recv(100).startswith(b"HTTP/1.1 200")
            except OSError:
                return False  # busy with the agent: again
    wait_for(sent, "portal-sim taking the record", 10)


def screenshot(demo, name, width, dark):
    demo.browser.call("Emulation.setDeviceMetricsOverride", session=True, width=width,
                      height=900, deviceScaleFactor=1, mobile=width < 600)
    demo.browser.call("Emulation.setEmulatedMedia", session=True, features=[
        {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}])
    wait_for(lambda: demo.browser.evaluate("document.documentElement.scrollWidth") <= width,
             f"the page within {width} px", 5)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    demo.browser.screenshot(ARTIFACTS / name)


def panel_redraws(demo):
    """Waits for the panel to be drawn again (a control changes the machine)."""
    before = demo.browser.evaluate("document.querySelector('#machine .drive')")
    demo.browser.evaluate("window.oldDrive = document.querySelector('#machine .drive')")
    status, _, _ = demo.request("POST", "/machine", body=json.dumps({"control": "hot", "drive": 0}),
                                headers={"Origin": demo.origin})
    assert status == 200 and before is not None
    wait_for(lambda: demo.browser.evaluate(
        "!document.querySelector('#machine .drive').isSameNode(window.oldDrive)"),
        "the panel drawn again", 10)


def test_the_page_says_what_it_knows():
    demo = DemoOnPage()
    wait_for(demo.page_matches_machine, "the demo's drives on the page", 30)
    wait_for(lambda: len(demo.page()["apps"]) == 2, "the two installed apps on the page", 20)
    agent_line = lambda: demo.browser.evaluate("document.getElementById('agent').textContent")  # noqa: E731
    assert agent_line().startswith("agent connected"), agent_line()
    screenshot(demo, "portal-page-375.png", 375, dark=False)
    screenshot(demo, "portal-page-dark.png", 1400, dark=True)

    # A half-typed name keeps its text and focus while the panel is drawn again.
    demo.browser.evaluate("(() => { const i = document.querySelector('[data-key=name-1]');"
                          " i.focus(); i.setSelectionRange(i.value.length, i.value.length); })()")
    demo.browser.call("Input.insertText", session=True, text=" half")
    panel_redraws(demo)
    focused = demo.browser.evaluate("[document.activeElement.dataset.key, document.activeElement.value]")
    assert focused[0] == "name-1" and focused[1].endswith(" half"), focused
    # The heat that redrew the panel brings a notification, announced to screen readers.
    wait_for(lambda: "My Drive is running too hot" in demo.browser.evaluate(
        "document.getElementById('announce').textContent"), "the new notification announced", 15)

    # A malformed record: an error card with its raw text, as text; the other drives stay.
    cards = len(demo.page()["cards"])
    send_to_pipe(demo, {"deviceId": "BROKEN_0001", "name": HOSTILE, "volumes": "not a list"})
    error = wait_for(lambda: demo.browser.evaluate(
        "(document.querySelector('.card.error pre') || {}).textContent"), "the error card", 10)
    assert HOSTILE.replace('"', '\\"') in error, error
    assert len(demo.page()["cards"]) == cards
    assert demo.browser.evaluate("document.body.dataset.owned") is None

    stop(demo.agent)
    wait_for(lambda: agent_line().startswith("no agent connected"), '"no agent connected"', 15)

    demo.portal.process.send_signal(signal.SIGSTOP)  # portal-sim not answering
    try:
        wait_for(lambda: demo.controls_enabled() == [False, False], "controls disabled", 15)
        assert "portal-sim is gone" in demo.browser.evaluate("document.getElementById('link').textContent")
    finally:
        demo.portal.process.send_signal(signal.SIGCONT)
    wait_for(lambda: demo.controls_enabled() == [True, True], "controls back", 15)

    demo.portal.stop()
    wait_for(lambda: demo.controls_enabled() == [False, False], "controls disabled for good", 15)
    demo.end()


if __name__ == "__main__":
    run_browser_tests([test_the_page_says_what_it_knows])
