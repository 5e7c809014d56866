"""Localized drive notifications and the saved-password unlock, end to end on posix: the agent,
portal-sim, the stand-in drive service and a password stored with protect-password."""

import subprocess

from harness import (PROTECT_PASSWORD, Machine, PortalSim, run_tests, start_agent, stop,
                     wait_for)

SERIAL = "LK4242"
DEVICE_ID = "USB_SAFE_0100_LK4242"
LOCK_UUID = DEVICE_ID + "_DriveLocked"


def locked_drive(**extra):
    drive = {"deviceClass": 3, "typePart1": "SAFE", "typePart2": "0100", "serial": SERIAL,
             "displayName": "Vault", "firmware": "1.200", "capacity": 1000204886016,
             "passwordProtected": True, "locked": True, "letters": "H"}
    drive.update(extra)
    return drive


def machine_with(drive, **description):
    description.update({
        "driveService": {"state": "running", "instance": 1, "drives": [drive]},
        "volumes": {"H": {"label": "Vault", "totalBytes": 1000000000, "freeBytes": 500000000}},
    })
    return Machine(description)


def state(portal):
    return portal.state() or {"devices": {}, "notifications": {}, "messages": []}


def protect_password(machine, *arguments):
    """Runs protect-password on the machine (None: a digest, which needs no machine)."""
    env = machine.env() if machine else None
    return subprocess.run([str(PROTECT_PASSWORD), *arguments], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def credential_file(machine):
    return (machine.root / "registry" / "HKCU" / "Software" / "Halvorn" / "HV Zaduvezur" /
            "Credentials" / SERIAL)


def test_a_locked_drive_raises_the_lock_notification_in_the_users_language():
    machine = machine_with(locked_drive(), uiLanguage="de", uiCountry="AT")
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: LOCK_UUID in state(portal)["notifications"],
             "the lock notification", 20)
    assert "Selected culture name     : DE-DE\r\n" in machine.log()
    notification = state(portal)["notifications"][LOCK_UUID]
    assert notification["ownerDeviceId"] == DEVICE_ID
    assert notification["message"].startswith("Vault ist gesperrt."), notification["message"]
    assert notification["action"]["argument"] == f"-deviceId {DEVICE_ID} -function DriveLocked"
    device = state(portal)["devices"][DEVICE_ID]
    assert device["isLocked"] is True and device["volumes"] == []
    stop(agent)
    portal.stop()
    machine.remove()


def unlockable_machine(password):
    digest = protect_password(None, "--digest", SERIAL, password)
    return machine_with(locked_drive(encryptionState={"lockState": 1, "parameter": 4660},
                                     block1={"iterations": 1000, "salt": "KRZ."},
                                     unlockKeyDigest=digest))


def test_a_remembered_password_unlocks_the_drive_in_the_same_poll():
    machine = unlockable_machine("correct horse")
    protect_password(machine, SERIAL, "correct horse")
    assert credential_file(machine).exists()
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: DEVICE_ID in state(portal)["devices"], "the drive", 20)
    device = state(portal)["devices"][DEVICE_ID]
    assert device["isLocked"] is False
    assert device["volumes"][0]["volumeName"] == "Vault (H:)"
    assert LOCK_UUID not in state(portal)["notifications"]
    assert credential_file(machine).exists()
    stop(agent)
    portal.stop()
    machine.remove()


def test_a_wrong_remembered_password_is_forgotten_and_the_drive_stays_locked():
    machine = unlockable_machine("correct horse")
    protect_password(machine, SERIAL, "wrong pony")
    portal = PortalSim(machine)
    agent = start_agent(machine)
    wait_for(lambda: LOCK_UUID in state(portal)["notifications"],
             "the lock notification", 20)
    assert state(portal)["devices"][DEVICE_ID]["isLocked"] is True
    wait_for(lambda: not credential_file(machine).exists(),
             "the password to be forgotten", 10)
    stop(agent)
    portal.stop()
    machine.remove()


if __name__ == "__main__":
    run_tests([
        test_a_locked_drive_raises_the_lock_notification_in_the_users_language,
        test_a_remembered_password_unlocks_the_drive_in_the_same_poll,
        test_a_wrong_remembered_password_is_forgotten_and_the_drive_stays_locked,
    ])
