"""portal-sim's page in headless chromium, with the agent on the demo machine: a message lost to a
stalled portal leaves the page behind the machine; once the portal answers again, the agent starts
a new portal session and the page equals the machine."""

from demo_page import DemoOnPage, run_browser_tests
from harness import wait_for


def test_after_a_stall_and_ok_the_page_equals_the_machine():
    demo = DemoOnPage()
    wait_for(demo.page_matches_machine, "the demo's drives on the page", 30)
    demo.switch("stall")
    demo.press("unplug", demo.panel_index("Vault"))
    # The agent gives up on the stalled message after its 20 s exchange limit.
    wait_for(lambda: demo.page()["noAnswer"] > 0,
             "a message the stalled portal never answered", 40)
    assert not demo.page_matches_machine(), "the lost message should have left the page behind"
    demo.switch("ok")
    wait_for(demo.page_matches_machine, "the page equal to the machine again", 30)
    demo.end()


if __name__ == "__main__":
    run_browser_tests([test_after_a_stall_and_ok_the_page_equals_the_machine])
