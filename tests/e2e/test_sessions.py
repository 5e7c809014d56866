"""Several sessions on one machine, as a terminal server runs them: one agent per user session,
each with its own lock, log, pipe and portal, sharing the drives and the drive service."""

import subprocess

from harness import PROTECT_PASSWORD, Machine, PortalSim, run_tests, start_agent, stop, wait_for

USERS = {1: "alice", 2: "bob", 3: "carol"}
DRIVE = {"deviceClass": 3, "typePart1": "WXYZ", "typePart2": "0002", "serial": "TS0001",
         "displayName": "Shared", "capacity": 2000365289472, "letters": "E"}
DEVICE_ID = "USB_WXYZ_0002_TS0001"


def terminal_server():
    return Machine({
        "sessions": [{"id": session, "user": user, "uiLanguage": "en", "uiCountry": "US",
                      "connectState": 0} for session, user in USERS.items()],
        "driveService": {"state": "running", "drives": [DRIVE]},
        "volumes": {"E": {"label": "Shared", "totalBytes": 1000, "freeBytes": 250}},
    }, user="admin")


def test_three_users_run_side_by_side_each_with_their_own_log_pipe_and_lock():
    machine = terminal_server()
    portals = {session: PortalSim(machine, user=user) for session, user in USERS.items()}
    agents = {session: start_agent(machine, session) for session in USERS}
    for session, user in USERS.items():
        wait_for(lambda: DEVICE_ID in ((portals[session].state() or {}).get("devices") or {}),
                 f"{user}'s portal showing the shared drive", 20)
        assert "New Portal session - refresh Portal" in machine.log(user), user
        assert (machine.root / "sessions" / str(session) / "HVVazozAdivuMutex.lock").exists()
    assert not machine.log_path("admin").exists()
    for agent in agents.values():
        assert agent.poll() is None
        stop(agent)
    for portal in portals.values():
        portal.stop()
    machine.remove()


def test_a_second_agent_in_the_same_session_is_refused_but_another_session_starts():
    machine = terminal_server()
    first = start_agent(machine, 2)
    # The last of the locale's start-up lines: the log is quiet after it.
    wait_for(lambda: "Selected locale TMX file" in machine.log("bob"), "bob's agent", 10)
    before = machine.log("bob")
    second = start_agent(machine, 2)
    second.wait(5)
    assert second.returncode == 0
    assert machine.log("bob") == before
    other = start_agent(machine, 3)
    wait_for(lambda: "Selected culture name" in machine.log("carol"), "carol's agent", 10)
    assert other.poll() is None and first.poll() is None
    stop(first)
    stop(other)
    machine.remove()


LOCKED_SERIAL = "LK7001"
LOCKED_ID = "USB_SAFE_0100_LK7001"


def protect_password(machine, session, *arguments):
    env = machine.env(session) if machine else None
    return subprocess.run([str(PROTECT_PASSWORD), *arguments], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def credential_file(machine, user):
    return (machine.root / "registry" / "HKU" / user / "Software" / "Halvorn" / "HV Zaduvezur" /
            "Credentials" / LOCKED_SERIAL)


def shows_locked(portal):
    device = ((portal.state() or {}).get("devices") or {}).get(LOCKED_ID)
    return None if device is None else device["isLocked"]


def test_an_unlock_made_in_one_session_is_seen_in_another():
    digest = protect_password(None, None, "--digest", LOCKED_SERIAL, "correct horse")
    machine = terminal_server()
    machine.update(lambda d: d["driveService"]["drives"].append({
        "deviceClass": 3, "typePart1": "SAFE", "typePart2": "0100", "serial": LOCKED_SERIAL,
        "displayName": "Vault", "passwordProtected": True, "locked": True,
        "block1": {"iterations": 1000, "salt": "KRZ."}, "unlockKeyDigest": digest}))
    protect_password(machine, 1, LOCKED_SERIAL, "correct horse")
    # Bob remembers a wrong password: had his agent found the drive locked, it would have tried
    # it and forgotten it.
    protect_password(machine, 2, LOCKED_SERIAL, "wrong pony")
    portals = {session: PortalSim(machine, user=USERS[session]) for session in (1, 2)}
    alice = start_agent(machine, 1)
    wait_for(lambda: shows_locked(portals[1]) is False, "alice's portal showing it unlocked", 20)

    bob = start_agent(machine, 2)
    wait_for(lambda: shows_locked(portals[2]) is not None, "bob's portal showing the drive", 20)
    assert shows_locked(portals[2]) is False
    assert credential_file(machine, "bob").exists(), "bob's agent tried his password"
    assert (machine.root / "drive-service.jsonl").read_text().count('"call":"Unlock"') == 1
    stop(alice)
    stop(bob)
    for portal in portals.values():
        portal.stop()
    machine.remove()


def test_an_agent_refuses_a_user_name_that_windows_refuses():
    machine = terminal_server()
    machine.update(lambda d: d["sessions"].append({"id": 4, "user": "x/../alice"}))
    agent = start_agent(machine, 4, stderr=subprocess.PIPE)
    _, error = agent.communicate(timeout=10)
    assert agent.returncode == 2, agent.returncode
    assert ('the user name "x/../alice" of session 4 is not one Windows accepts '
            "(it holds '/')") in error.decode(), error
    assert not machine.log_path("alice").exists()
    assert not (machine.root / "pipe").exists() or not any((machine.root / "pipe").iterdir())
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_three_users_run_side_by_side_each_with_their_own_log_pipe_and_lock,
        test_a_second_agent_in_the_same_session_is_refused_but_another_session_starts,
        test_an_unlock_made_in_one_session_is_seen_in_another,
        test_an_agent_refuses_a_user_name_that_windows_refuses,
    ])
