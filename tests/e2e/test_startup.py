"""The real agent on a temporary machine root: start-up, single instance, signals, the log."""

from harness import Machine, PortalSim, run_tests, start_agent, stop, wait_for


def test_starts_logs_and_ends_on_sigterm_within_a_second():
    machine = Machine()
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: "Selected culture name     : EN-US\r\n" in machine.log(),
             "culture line", 10)
    wait_for(lambda: "New Portal session - refresh Portal\r\n" in machine.log(),
             "refresh", 10)
    log = machine.log()
    for label in ("Selected 3-letter code    : ENG", "Selected locale directory : ",
                  "Selected locale TMX file  : "):
        assert label in log, label
    assert stop(agent) < 1.0
    assert agent.returncode == 0
    portal.stop()
    machine.remove()


def test_a_second_instance_in_the_session_exits_at_once_and_writes_nothing():
    machine = Machine()
    portal = PortalSim(machine)
    first = start_agent(machine)
    wait_for(lambda: "New Portal session - refresh Portal" in machine.log(),
             "first agent", 10)
    before = machine.log()
    second = start_agent(machine)
    second.wait(5)
    assert second.returncode == 0
    assert machine.log() == before
    assert first.poll() is None
    stop(first)
    portal.stop()
    machine.remove()


def test_without_a_portal_every_probe_logs_the_failed_open():
    machine = Machine()
    agent = start_agent(machine)
    expected = (f"Failed to open named pipe (\\\\.\\pipe\\{machine.user}.hvn.smb.7uF14r), "
                "error code = 2\r\n")
    wait_for(lambda: expected in machine.log(), "failed open", 10)
    # The agent sleeps five seconds after each failed open, but a close does not wait for that.
    assert stop(agent) < 1.0
    machine.remove()


def test_a_new_session_agent_starts_once_the_old_one_has_ended():
    machine = Machine()
    portal = PortalSim(machine)
    first = start_agent(machine)
    wait_for(lambda: "New Portal session" in machine.log(), "first agent", 10)
    stop(first)
    second = start_agent(machine)
    wait_for(lambda: machine.log().count("Selected culture name") == 2, "second start", 10)
    assert second.poll() is None
    stop(second)
    portal.stop()
    machine.remove()


def test_without_a_logon_name_the_log_and_the_pipe_have_no_user_part():
    machine = Machine({"fail": ["GetUserNameW"]})
    agent = start_agent(machine)
    shared_log = machine.log_path().parent.parent / "HVVazozAdivu.log"
    expected = "Failed to open named pipe (\\\\.\\pipe\\.hvn.smb.7uF14r), error code = 2\r\n"
    wait_for(lambda: shared_log.exists() and expected in shared_log.read_bytes().decode("latin-1"),
             "the failed open in the log without a user folder", 10)
    assert not machine.log_path().exists()
    stop(agent)
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_starts_logs_and_ends_on_sigterm_within_a_second,
        test_a_second_instance_in_the_session_exits_at_once_and_writes_nothing,
        test_without_a_portal_every_probe_logs_the_failed_open,
        test_a_new_session_agent_starts_once_the_old_one_has_ended,
        test_without_a_logon_name_the_log_and_the_pipe_have_no_user_part,
    ])
