"""A portal that stalls, or that answers 500: the agent gives up on the exchange within its bound
(or takes the 500 as a failure, not a delivery), holds its other sends, and once the portal answers
again begins a new session, so that the same portal-sim process ends up showing the machine as it
is. A stop request during a stall ends the agent within one bound."""

import time

from harness import (ZIVI_APP_ID, ZIVI_PRODUCT, Machine, PortalSim, run_tests, start_agent, stop,
                     two_drive_description, wait_for)

EXCHANGE_BOUND_S = 20


def machine_with_drives():
    description = two_drive_description(password_protected=False)
    description["installedProducts"] = [ZIVI_PRODUCT]
    return Machine(description)


def expected_picture(machine):
    """What the portal should show of the machine: each drive's name and volume names, and the
    installed apps."""
    d = machine.description
    drives = {}
    for entry in d["driveService"]["drives"]:
        device_id = f"USB_ABCD_{entry['typePart2']}_{entry['serial']}"
        letter = entry["letters"]
        drives[device_id] = (entry["displayName"], [f"{d['volumes'][letter]['label']} ({letter}:)"])
    return drives, {ZIVI_APP_ID}


def shown_picture(portal):
    state = portal.state() or {}
    drives = {device_id: (model["name"], [v["volumeName"] for v in model["volumes"]])
              for device_id, model in state.get("devices", {}).items()}
    return drives, set(state.get("apps", {}))


def rename_both(description):
    for entry, name in zip(description["driveService"]["drives"], ["Renamed \"1\"", "Zweite Sicherung"]):
        entry["displayName"] = name
    description["volumes"]["E"]["label"] = "Projekte"
    description["volumes"]["F"]["label"] = "Archiv"


def gave_up(portal):
    return portal.output().count("stalled until the client gave up")


def test_a_stall_while_drives_change_converges_once_the_portal_answers():
    machine = machine_with_drives()
    control = machine.root / "portal-control"
    portal = PortalSim(machine, "--control", control)
    start_agent(machine)
    wait_for(lambda: shown_picture(portal) == expected_picture(machine), "the first picture", 20)

    control.write_text("stall")
    machine.update(rename_both)
    wait_for(lambda: gave_up(portal) >= 1, "the agent giving up a stall", EXCHANGE_BOUND_S + 15)
    assert shown_picture(portal) != expected_picture(machine), "the stalled change was applied"

    control.write_text("ok")
    wait_for(lambda: shown_picture(portal) == expected_picture(machine),
             "the portal's picture equal to the machine", 20)
    assert portal.state()["invalid"] == 0
    assert machine.log().count("New Portal session - refresh Portal") >= 2


def test_a_500_while_drives_change_converges_once_the_portal_answers():
    machine = machine_with_drives()
    control = machine.root / "portal-control"
    portal = PortalSim(machine, "--control", control)
    start_agent(machine)
    wait_for(lambda: shown_picture(portal) == expected_picture(machine), "the first picture", 20)

    control.write_text("500")
    machine.update(rename_both)
    wait_for(lambda: "-> 500" in portal.output(), "a change answered with 500", 20)
    assert shown_picture(portal) != expected_picture(machine), "the failed change was applied"

    control.write_text("ok")
    wait_for(lambda: shown_picture(portal) == expected_picture(machine),
             "the portal's picture equal to the machine", 30)
    assert portal.state()["invalid"] == 0
    assert machine.log().count("New Portal session - refresh Portal") >= 2


def test_a_stop_during_a_stall_ends_the_agent_within_one_bound():
    machine = machine_with_drives()
    control = machine.root / "portal-control"
    portal = PortalSim(machine, "--control", control)
    agent = start_agent(machine)
    wait_for(lambda: shown_picture(portal) == expected_picture(machine), "the first picture", 20)

    control.write_text("stall")
    machine.update(rename_both)
    # The agent is inside the stalled exchange once portal-sim holds a request it has not answered.
    wait_for(lambda: "stalling:" in portal.output(), "a stalled exchange", 15)
    started = time.monotonic()
    stop(agent, timeout=EXCHANGE_BOUND_S + 10)
    assert time.monotonic() - started <= EXCHANGE_BOUND_S + 5


if __name__ == "__main__":
    run_tests([
        test_a_stall_while_drives_change_converges_once_the_portal_answers,
        test_a_500_while_drives_change_converges_once_the_portal_answers,
        test_a_stop_during_a_stall_ends_the_agent_within_one_bound,
    ])
