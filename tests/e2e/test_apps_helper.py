"""The real agent against real processes: the disk-toolkit helper is ended by the periodic
cleanup (of its own machine only), and while two msiexec.exe processes run no app message
reaches the portal. With the
process list or the starting of programs failing, the agent does what docs/host-machine.md says."""

import shutil
import signal
import tempfile
from pathlib import Path

from harness import (ZIVI_APP_ID, ZIVI_PRODUCT, Machine, PortalSim, run_tests, start, start_agent,
                     stop, track_folder, wait_for)

DRIVE = {"serial": "SNAPPS01", "displayName": "Apps Drive", "firmware": "1.0", "capacity": 1000}


def program_named(machine, image_name):
    """A copy of a harmless long-running program (sleep) under the given image name."""
    folder = machine.root / "programs"
    folder.mkdir(exist_ok=True)
    path = folder / image_name
    if not path.exists():
        shutil.copy2(shutil.which("sleep"), path)
    return path


def shown(portal, section):
    """The ids of what the portal currently shows in a section ("apps", "devices")."""
    state = portal.state() or {}
    return set(state.get(section, {}))


def app_shown(portal):
    return ZIVI_APP_ID in shown(portal, "apps")


def drive_shown(portal):
    return any(DRIVE["serial"] in device_id for device_id in shown(portal, "devices"))


def test_a_helper_process_is_ended_within_about_five_seconds():
    machine = Machine()
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: "New Portal session - refresh Portal" in machine.log(),
             "portal session", 10)

    helper = start([program_named(machine, "HVDiskToolkitHelper.exe"), "300"], machine)
    # The cleanup runs on every fifth timer event, about every five seconds.
    wait_for(lambda: helper.poll() is not None, "the helper to be ended", 8)
    assert helper.returncode == -signal.SIGKILL, helper.returncode
    assert agent.poll() is None

    stop(agent)
    portal.stop()
    machine.remove()


def test_a_helper_survives_while_programs_cannot_be_started_and_is_ended_after():
    machine = Machine({"fail": ["CreateProcessA"]})
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: "New Portal session - refresh Portal" in machine.log(),
             "portal session", 10)

    helper = start([program_named(machine, "HVDiskToolkitHelper.exe"), "300"], machine)
    # Twelve probes are twelve poll ticks: more than two turns of the cleanup, each with its retry.
    first = portal.state()["probes"]
    wait_for(lambda: portal.state()["probes"] >= first + 12, "twelve poll ticks", 20)
    assert helper.poll() is None, "the helper was ended although taskkill could not start"
    assert agent.poll() is None

    machine.update(lambda description: description.pop("fail"))
    wait_for(lambda: helper.poll() is not None, "the helper to be ended", 8)

    stop(agent)
    portal.stop()
    machine.remove()


def test_two_machines_side_by_side_each_agent_ends_only_its_own_helper():
    """Both helpers run one program outside both roots, so only HV_MACHINE_ROOT tells their
    machines apart. The second machine's agent cannot start taskkill at first: its helper must
    outlive the first machine's cleanups, and is ended by its own agent once it can."""
    first = Machine()
    second = Machine({"fail": ["CreateProcessA"]})
    outside = track_folder(Path(tempfile.mkdtemp(prefix="hv-programs-")))
    helper_program = outside / "HVDiskToolkitHelper.exe"
    shutil.copy2(shutil.which("sleep"), helper_program)
    portals = [PortalSim(first), PortalSim(second)]
    agents = [start_agent(first), start_agent(second)]
    for machine in (first, second):
        wait_for(lambda: "New Portal session - refresh Portal" in machine.log(),
                 "portal session", 10)

    seconds_helper = start([helper_program, "300"], second)
    for _ in range(2):  # two turns of the first machine's cleanup
        firsts_helper = start([helper_program, "300"], first)
        wait_for(lambda: firsts_helper.poll() is not None, "the first machine's helper to end", 8)
        assert firsts_helper.returncode == -signal.SIGKILL, firsts_helper.returncode
        assert seconds_helper.poll() is None, "the first machine's agent ended another's helper"

    second.update(lambda description: description.pop("fail"))
    wait_for(lambda: seconds_helper.poll() is not None, "the second machine's helper to end", 8)
    assert all(agent.poll() is None for agent in agents)
    for agent in agents:
        stop(agent)
    for portal in portals:
        portal.stop()
    first.remove()
    second.remove()


def start_two_installers(machine):
    installer = program_named(machine, "msiexec.exe")
    return [start([installer, "300"], machine) for _ in range(2)]


def test_two_installer_processes_hold_back_app_messages_until_one_ends():
    machine = Machine({"installedProducts": [ZIVI_PRODUCT],
                       "driveService": {"state": "running", "drives": []}})
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: app_shown(portal), "the app to be posted", 15)

    installers = start_two_installers(machine)

    def uninstall_and_plug_a_drive(description):
        description["installedProducts"] = []
        description["driveService"]["drives"] = [DRIVE]

    machine.update(uninstall_and_plug_a_drive)
    # The drive arriving proves that poll ticks ran after the change: the app scan runs in the
    # same tick before the device poll, and it must have held the removal back.
    wait_for(lambda: drive_shown(portal), "the drive to be posted", 15)
    assert app_shown(portal), "the app was deleted while msiexec ran twice"

    stop(installers[0], signal.SIGKILL)
    wait_for(lambda: not app_shown(portal), "the app to be deleted", 10)

    stop(installers[1], signal.SIGKILL)
    stop(agent)
    portal.stop()
    machine.remove()


def test_without_a_process_list_running_installers_do_not_hold_back_the_app_scan():
    machine = Machine({"fail": ["CreateToolhelp32Snapshot"], "installedProducts": [ZIVI_PRODUCT]})
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: app_shown(portal), "the app to be posted", 15)

    installers = start_two_installers(machine)
    machine.update(lambda description: description.update(installedProducts=[]))
    wait_for(lambda: not app_shown(portal), "the app to be deleted while msiexec runs twice", 10)

    for installer in installers:
        stop(installer, signal.SIGKILL)
    stop(agent)
    portal.stop()
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_a_helper_process_is_ended_within_about_five_seconds,
        test_a_helper_survives_while_programs_cannot_be_started_and_is_ended_after,
        test_two_machines_side_by_side_each_agent_ends_only_its_own_helper,
        test_two_installer_processes_hold_back_app_messages_until_one_ends,
        test_without_a_process_list_running_installers_do_not_hold_back_the_app_scan,
    ])
