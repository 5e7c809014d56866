#!/usr/bin/env python3
"""Authenticode signatures of the release files, with Debian's osslsigncode:

    signing.py sign FILE...                 signs each file in place (SHA-256, a timestamp)
    signing.py verify CA.pem TSA-CA.pem FILE...

`sign` takes the certificate from the environment, as the release pipeline sets it:
    HV_SIGN_PFX             a PKCS#12 file holding the key, the certificate and its chain
    HV_SIGN_PASSWORD_FILE   a file holding that file's password
    HV_TIMESTAMP_URL        an RFC 3161 timestamp authority (optional, but a signature without a
                            timestamp stops verifying when the certificate expires)
Without HV_SIGN_PFX it signs nothing and says so. `verify` checks each file's signature and
timestamp against the given CA certificates only (not the system's)."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

DESCRIPTION = "HV Vazoz Adivu"
UNSIGNED_NOTE = "signing: HV_SIGN_PFX is not set: the release files are NOT signed"


class Certificate:
    def __init__(self, pfx, password_file, timestamp_url=None):
        self.pfx = Path(pfx)
        self.password_file = Path(password_file)
        self.timestamp_url = timestamp_url or None

    @classmethod
    def from_environment(cls, environment=os.environ):
        """The certificate that the environment names, or None when it names none."""
        if not environment.get("HV_SIGN_PFX"):
            return None
        if not environment.get("HV_SIGN_PASSWORD_FILE"):
            raise SystemExit("signing: HV_SIGN_PFX is set but HV_SIGN_PASSWORD_FILE is not")
        return cls(environment["HV_SIGN_PFX"], environment["HV_SIGN_PASSWORD_FILE"],
                   environment.get("HV_TIMESTAMP_URL"))


def sign(path, certificate):
    """Signs the file (executable, DLL or installer package) in place."""
    path = Path(path)
    timestamp = ["-ts", certificate.timestamp_url] if certificate.timestamp_url else []
    with tempfile.TemporaryDirectory(dir=path.parent) as folder:
        signed = Path(folder) / path.name
        # The password stays in its file: never on a command line that other users can read.
        subprocess.run(["osslsigncode", "sign", "-pkcs12", str(certificate.pfx),
                        "-readpass", str(certificate.password_file), "-h", "sha256",
                        "-n", DESCRIPTION, *timestamp, "-in", str(path), "-out", str(signed)],
                       check=True, stdout=subprocess.DEVNULL)
        os.replace(signed, path)
    stamped = "with a timestamp" if timestamp else "WITHOUT a timestamp"
    print(f"signing: signed {path.name} {stamped}")


def verify(path, ca_file, tsa_ca_file):
    """Whether the file's signature and its timestamp verify against these CAs alone."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca_file),
                           "-TSA-CAfile", str(tsa_ca_file), "-in", str(path)],
                          capture_output=True, text=True)
    ok = done.returncode == 0 and "Timestamp Server Signature verification: ok" in done.stdout
    return ok, done.stdout + done.stderr


def main(arguments):
    if arguments[:1] == ["sign"]:
        certificate = Certificate.from_environment()
        if certificate is None:
            print(UNSIGNED_NOTE)
            return 0
        for path in arguments[1:]:
            sign(path, certificate)
        return 0
    if arguments[:1] == ["verify"] and len(arguments) >= 4:
        failed = False
        for path in arguments[3:]:
            ok, output = verify(path, arguments[1], arguments[2])
            print(f"signing: {path}: {'verified' if ok else 'FAILED'}")
            if not ok:
                print(output)
            failed = failed or not ok
        return 1 if failed else 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
