"""The drive service's journal, end to end on posix: the stand-in writes one JSON line per call,
and the agent's calls are read back from it."""

import json

from harness import Machine, PortalSim, run_tests, start_agent, stop, wait_for
from test_notifications_unlock import SERIAL, protect_password, unlockable_machine

WM_DEVICECHANGE = 0x0219
DBT_DEVICEARRIVAL = 0x8000
DBT_DEVTYP_VOLUME = 2


def journal(machine):
    path = machine.root / "drive-service.jsonl"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line]


def calls(machine, name):
    return [line for line in journal(machine) if line["call"] == name]


def test_the_journal_shows_the_unlock_key_and_a_forwarded_volume_arrival():
    machine = unlockable_machine("correct horse")
    digest = protect_password(None, "--digest", SERIAL, "correct horse")
    protect_password(machine, SERIAL, "correct horse")
    portal = PortalSim(machine)
    agent = start_agent(machine)
    unlocks = wait_for(lambda: calls(machine, "Unlock"), "an Unlock in the journal", 20)
    assert unlocks[0]["serial"] == SERIAL
    assert unlocks[0]["key"] == digest
    assert unlocks[0]["parameter"] == 4660
    assert calls(machine, "Advise") and calls(machine, "GetDevices")

    machine.update(lambda d: d["volumes"].update({"J": {"label": "New"}}))
    arrival = wait_for(lambda: [line for line in calls(machine, "ForwardSystemEvent")
                                if line["message"] == WM_DEVICECHANGE], "the forwarded arrival", 10)
    assert arrival[0]["wParam"] == DBT_DEVICEARRIVAL
    assert arrival[0]["broadcast"] == {"deviceType": DBT_DEVTYP_VOLUME, "unitMask": 1 << 9,
                                       "flags": 0}
    stop(agent)
    portal.stop()
    machine.remove()


def test_the_journal_can_be_turned_off():
    machine = Machine({"driveService": {"state": "running", "journal": False, "drives": [{}]}})
    agent = start_agent(machine)
    wait_for(lambda: "Failed to open named pipe" in machine.log(), "the agent at work", 10)
    assert journal(machine) == []
    stop(agent)
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_the_journal_shows_the_unlock_key_and_a_forwarded_volume_arrival,
        test_the_journal_can_be_turned_off,
    ])
