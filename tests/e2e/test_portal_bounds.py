"""What one timer event may cost, whatever the portal and the signals do: a portal that keeps its
pipe busy and then stalls holds the agent for one bound in all, not one per open; and SIGTERM ends
the agent within about a second wherever it waits (a held reply, a busy pipe, the sleep after a
failed open)."""

import socket
import threading
import time

from harness import Machine, PortalSim, run_tests, start_agent, stop, wait_for

BOUND_S = 20
# Ending takes the close timer's 100 ms and the teardown; on a loaded machine, a little more.
ABOUT_A_SECOND_S = 2.0


class BusyThenStallingPortal:
    """A portal whose backlog is full, so that every client finds the pipe busy, for `busy_s`
    seconds; then it takes every connection and never answers."""

    def __init__(self, machine, busy_s):
        path = machine.root / "pipe" / f"{machine.user}.hvn.smb.7uF14r"
        path.parent.mkdir(exist_ok=True)
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(str(path))
        self._server.listen(0)
        self._held = []
        while True:  # fill the backlog with connections of our own
            filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect(str(path))
            except BlockingIOError:
                filler.close()
                break
            self._held.append(filler)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(busy_s,), daemon=True)
        self._thread.start()

    def _serve(self, busy_s):
        if self._stopping.wait(busy_s):
            return
        self._server.settimeout(0.1)
        while not self._stopping.is_set():
            try:
                connection, _ = self._server.accept()
            except socket.timeout:
                continue
            self._held.append(connection)  # read nothing, answer nothing

    def stop(self):
        self._stopping.set()
        self._thread.join()
        for connection in self._held:
            connection.close()
        self._server.close()


def first_failed_send(machine):
    return "SendMessageToPortal" in machine.log()


def test_a_busy_then_stalling_portal_holds_the_tick_for_one_bound():
    machine = Machine()
    portal = BusyThenStallingPortal(machine, busy_s=18)
    try:
        started = time.monotonic()
        agent = start_agent(machine)
        # The first tick's probe waits 18 s for the busy pipe, the session's refresh then finds
        # no answer: one bound for both, where an open and an exchange each had their own 20 s.
        wait_for(lambda: first_failed_send(machine), "the refresh given up", BOUND_S + 25)
        took = time.monotonic() - started
        print(f"  the refresh was given up {took:.1f} s after the agent started")
        assert took <= BOUND_S + 8, f"the tick held the agent {took:.1f} s"
        assert "device.refresh" in machine.log()
        assert stop(agent) <= ABOUT_A_SECOND_S
    finally:
        portal.stop()


def stop_within_about_a_second(agent, where):
    took = stop(agent)
    print(f"  SIGTERM {where}: the agent ended after {took:.2f} s")
    assert took <= ABOUT_A_SECOND_S, f"SIGTERM {where} took {took:.2f} s"


def test_sigterm_ends_a_held_reply_within_about_a_second():
    for held_s in (0, 3):
        machine = Machine()
        control = machine.root / "portal-control"
        control.write_text("stall")
        portal = PortalSim(machine, "--control", control)
        agent = start_agent(machine)
        wait_for(lambda: "stalling:" in portal.output(), "a held request", 15)
        held_since = time.monotonic()
        wait_for(lambda: time.monotonic() - held_since >= held_s, f"{held_s} s into the hold", 10)
        stop_within_about_a_second(agent, f"{held_s} s into a held reply")
        portal.stop()


def test_sigterm_ends_a_busy_wait_within_about_a_second():
    machine = Machine()
    portal = BusyThenStallingPortal(machine, busy_s=60)
    try:
        started = time.monotonic()
        agent = start_agent(machine)
        # The first tick comes a second after the start; the probe then waits for the busy pipe.
        wait_for(lambda: time.monotonic() - started >= 4, "a point inside the busy wait", 10)
        assert "All pipe instances are still busy" not in machine.log()
        stop_within_about_a_second(agent, "in a busy wait")
    finally:
        portal.stop()


def test_sigterm_ends_the_failed_open_sleep_within_about_a_second():
    machine = Machine()
    agent = start_agent(machine)
    wait_for(lambda: "Failed to open named pipe" in machine.log(), "a failed open", 15)
    stop_within_about_a_second(agent, "in the failed-open sleep")


if __name__ == "__main__":
    run_tests([
        test_a_busy_then_stalling_portal_holds_the_tick_for_one_bound,
        test_sigterm_ends_a_held_reply_within_about_a_second,
        test_sigterm_ends_a_busy_wait_within_about_a_second,
        test_sigterm_ends_the_failed_open_sleep_within_about_a_second,
    ])
