"""Several sessions on one machine, as a terminal server runs them: one agent per user session,
each with its own lock, log, pipe and portal, sharing the drives and the drive service."""

from harness import Machine, PortalSim, run_tests, start_agent, stop, wait_for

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
    wait_for(lambda: "Selected culture name" in machine.log("bob"), "bob's agent", 10)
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


if __name__ == "__main__":
    run_tests([
        test_three_users_run_side_by_side_each_with_their_own_log_pipe_and_lock,
        test_a_second_agent_in_the_same_session_is_refused_but_another_session_starts,
    ])
