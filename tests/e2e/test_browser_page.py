"""portal-sim's page in headless chromium, with the agent on the demo machine: the page shows the
demo's drives, apps and notifications; the machine panel unplugs and locks drives and the page
follows within seconds. A screenshot of the page is saved as <build>/test-artifacts/portal-page.png."""

from demo_page import DemoOnPage, run_browser_tests
from harness import BUILD_DIR, wait_for

ARTIFACTS = BUILD_DIR / "test-artifacts"
SCREENSHOT = ARTIFACTS / "portal-page.png"


def test_the_page_shows_the_demo_and_follows_the_panel():
    demo = DemoOnPage()
    wait_for(demo.page_matches_machine, "the demo's drives on the page", 30)
    wait_for(lambda: len(demo.page()["apps"]) == 2, "the two installed apps on the page", 20)
    page = demo.page()
    vault = next(card for card in page["cards"].values() if card["name"] == "Vault")
    assert vault["locked"] and vault["unlock"] and vault["volumes"] == 0, vault
    assert "Vault is locked. Unlock it to use its files." in vault["notes"].values(), vault
    my_drive = next(card for card in page["cards"].values() if card["name"] == "My Drive")
    assert my_drive["volumes"] == 1 and not my_drive["locked"], my_drive
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    demo.browser.screenshot(SCREENSHOT)

    demo.press("unplug", demo.panel_index("Vault"))
    wait_for(lambda: "Vault" not in [c["name"] for c in demo.page()["cards"].values()],
             "Vault's card gone after the unplug", 8)

    demo.press("lock", demo.panel_index("My Drive"))

    def lock_note():
        for card in demo.page()["cards"].values():
            if card["name"] == "My Drive" and card["locked"]:
                return [text for uuid, text in card["notes"].items() if uuid.endswith("_DriveLocked")]
        return None
    notes = wait_for(lock_note, "My Drive's lock notification", 10)
    assert notes == ["My Drive is locked. Unlock it to use its files."], notes
    assert demo.page_matches_machine()
    # The page needs nothing but portal-sim.
    strangers = [url for url in demo.browser.requests if not url.startswith(demo.origin + "/")]
    assert demo.browser.requests and not strangers, strangers
    demo.end()


if __name__ == "__main__":
    run_browser_tests([test_the_page_shows_the_demo_and_follows_the_panel])
