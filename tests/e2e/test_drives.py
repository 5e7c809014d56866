"""Agent + portal-sim + the stand-in drive service on a temporary machine: drives appear, change
and vanish in the portal, and a restarted portal is refreshed exactly once."""

from harness import (Machine, PortalSim, run_tests, start_agent, stop, two_drive_description,
                     wait_for)


def two_drive_machine():
    return Machine(two_drive_description(password_protected=True))


FIRST = "USB_ABCD_0001_SN0001"
SECOND = "USB_ABCD_0002_SN0002"


def devices(portal):
    state = portal.state()
    return state["devices"] if state else {}


def messages(portal, kind):
    state = portal.state()
    return [m for m in (state["messages"] if state else []) if m.get("type") == kind]


def test_drives_appear_change_and_go():
    machine = two_drive_machine()
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: set(devices(portal)) == {FIRST, SECOND}, "both drives posted", 20)
    first = devices(portal)[FIRST]
    assert first["name"] == "My Drive" and first["isLocked"] is False and first["hasPassword"]
    assert first["volumes"][0]["volumeName"] == "Data (E:)"
    assert first["volumes"][0]["spaceAvailable"] == 0.97
    assert first["volumes"][0]["openAction"]["url"] == "E:\\"
    assert len(messages(portal, "device.post")) == 2
    assert portal.state()["invalid"] == 0

    machine.update(lambda d: d["volumes"]["E"].update(label="Projects"))
    wait_for(lambda: devices(portal)[FIRST]["volumes"][0]["volumeName"] == "Projects (E:)",
             "label change", 20)
    puts = messages(portal, "device.put")
    assert len(puts) == 1 and puts[0]["context"][0]["model"]["deviceId"] == FIRST

    machine.update(lambda d: d["driveService"]["drives"].pop())
    wait_for(lambda: set(devices(portal)) == {FIRST}, "second drive gone", 20)
    deletes = messages(portal, "device.delete")
    assert len(deletes) == 1 and deletes[0]["context"][0]["model"]["deviceId"] == SECOND

    stop(agent)
    portal.stop()
    machine.remove()


def test_a_restarted_portal_gets_one_refresh_and_the_drives_again():
    machine = two_drive_machine()
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: set(devices(portal)) == {FIRST, SECOND}, "drives posted", 20)
    portal.stop()
    (machine.root / "portal-state.json").unlink()
    # The agent learns of a new portal only by failing to reach the old one first.
    wait_for(lambda: "Failed to open named pipe" in machine.log(), "the portal missed", 10)

    restarted = PortalSim(machine)
    wait_for(lambda: set(devices(restarted)) == {FIRST, SECOND}, "drives posted again", 40)
    probes = restarted.state()["probes"]
    wait_for(lambda: restarted.state()["probes"] >= probes + 2, "two more probes", 10)
    assert len(messages(restarted, "device.refresh")) == 1
    assert len(messages(restarted, "device.post")) == 2
    stop(agent, timeout=10)
    restarted.stop()
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_drives_appear_change_and_go,
        test_a_restarted_portal_gets_one_refresh_and_the_drives_again,
    ])
