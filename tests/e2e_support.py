"""What the end-to-end scripts share, natively and under Wine: waiting for a condition with a
deadline, ending every process a test started and removing its scratch folders when the script
ends, and the drives of the drive-service stand-in's description."""

import atexit
import shutil
import time

_started = []
_folders = []


def track(process):
    """Registers a started process; whatever still runs when the script ends is killed."""
    _started.append(process)
    return process


def track_folder(path):
    """Registers a scratch folder; end_all removes it."""
    _folders.append(path)
    return path


def end_all(keep_folders=False):
    """Ends what still runs (a hard kill is the last resort, for a test that failed before ending
    what it started) and removes the scratch folders, unless a failed test's are to be kept."""
    for process in _started:
        if process.poll() is None:
            process.kill()
            process.wait()
    for folder in _folders:
        if keep_folders:
            print(f"kept for a look: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    _folders.clear()


atexit.register(end_all)


def wait_for(condition, what, timeout, interval=0.05):
    """Polls `condition` until it returns a true value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stand_in_drive(serial, part2, name, letters, password_protected):
    """A drive of the drive-service stand-in's description (docs/host-machine.md): class 2, type
    ABCD_<part2>, with its volumes on `letters`."""
    return {"deviceClass": 2, "typePart1": "ABCD", "typePart2": part2, "serial": serial,
            "displayName": name, "firmware": "1.015", "capacity": 2000365289472,
            "passwordProtected": password_protected, "letters": letters}
