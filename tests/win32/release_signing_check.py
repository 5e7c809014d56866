"""The release's signing, end to end on the host with a throwaway authority (test CA, code-signing
certificate, local timestamp authority): signing.py signs the built executable and setup DLL and
the package made from them, each signature and its timestamp verify against that CA alone, one
altered byte in any of the three fails verification, and without a certificate nothing is signed
and a line says so.

    release_signing_check.py BUILD_DIR VERSION"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

INSTALLER = Path(__file__).resolve().parents[2] / "tools" / "installer"
sys.path.insert(0, str(INSTALLER))
import make_package  # noqa: E402
import signing  # noqa: E402
import test_authority  # noqa: E402

SKIPPED = 77


def signing_cli(*args, environment):
    return subprocess.run([sys.executable, str(INSTALLER / "signing.py"), *map(str, args)],
                          env=environment, capture_output=True, text=True)


def altered(path, marker, folder):
    """A copy of the file with one byte changed: inside the first `marker`, or a third into the
    file (inside a PE file's sections, all of which the signature covers)."""
    data = bytearray(path.read_bytes())
    at = data.index(marker) + len(marker) // 2 if marker else len(data) // 3
    data[at] ^= 0x01
    copy = folder / f"altered-{path.name}"
    copy.write_bytes(data)
    return copy


def main(build_dir, version):
    if not shutil.which("osslsigncode") or not shutil.which("openssl"):
        print("skipped: osslsigncode or openssl missing")
        return SKIPPED
    build_dir = Path(build_dir)
    with tempfile.TemporaryDirectory(prefix="hv-signing-check-") as work, \
            test_authority.TestAuthority(Path(work, "authority")) as authority:
        stage = Path(work, "stage")
        stage.mkdir()
        for payload in ("HVVazozAdivu.exe", "HVVazozAdivuSetup.dll"):
            shutil.copy2(build_dir / payload, stage)
        shutil.copytree(build_dir / "Locale", stage / "Locale")
        package = Path(work, f"HVVazozAdivu-{version}-x64.msi")

        unsigned = signing_cli("sign", stage / "HVVazozAdivu.exe",
                               environment={k: v for k, v in os.environ.items()
                                            if not k.startswith("HV_SIGN")})
        assert unsigned.returncode == 0 and signing.UNSIGNED_NOTE in unsigned.stdout, unsigned

        environment = {**os.environ, **authority.environment()}
        executable, dll = stage / "HVVazozAdivu.exe", stage / "HVVazozAdivuSetup.dll"
        for step in (("sign", executable, dll), ("sign", package)):
            if step[1] == package:
                make_package.build(version, stage, package)
            done = signing_cli(*step, environment=environment)
            assert done.returncode == 0, done.stdout + done.stderr

        signed = (executable, dll, package)
        done = signing_cli("verify", authority.ca_file, authority.ca_file, *signed,
                           environment=environment)
        print(done.stdout)
        assert done.returncode == 0, done.stdout + done.stderr

        # In the package, a byte of a property's text in its string pool.
        markers = {executable: None, dll: None, package: b"NewerVersionMessage"}
        for path, marker in markers.items():
            copy = altered(path, marker, Path(work))
            ok, output = signing.verify(copy, authority.ca_file, authority.ca_file)
            assert not ok, f"{copy.name} verified after a byte was altered:\n{output}"
            print(f"release_signing_check: {copy.name} (one byte altered) fails verification")
        other_ca = Path(work, "other")
        with test_authority.TestAuthority(other_ca) as stranger:
            ok, _ = signing.verify(executable, stranger.ca_file, stranger.ca_file)
            assert not ok, "a signature verified against a CA that did not issue it"
    print("release_signing_check: signed, verified, altered copies refused")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
