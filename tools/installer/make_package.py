#!/usr/bin/env python3
"""Builds the agent's installer package from HVVazozAdivu.wxs with wixl:

    make_package.py VERSION PAYLOAD_FOLDER OUTPUT.msi [WIXL]

(msibuild, of the same tools as wixl, completes what wixl leaves out.)

The payload folder holds HVVazozAdivu.exe, Locale/HVVazozAdivu.tmx and HVVazozAdivuSetup.dll.
All versions share one upgrade code. Each version has one product code, derived from the upgrade
code and the version: every build of a version is then the same product to Windows Installer, so
that a rebuilt package of an installed version maintains that installation (repair, removal)
instead of installing a second product beside it."""

import struct
import subprocess
import sys
import uuid
from pathlib import Path

UPGRADE_CODE = uuid.UUID("1AFCE512-6E07-4276-BE5F-AA1DE4DA090A")
PACKAGE_SOURCE = Path(__file__).resolve().with_name("HVVazozAdivu.wxs")
AGENT = "HVVazozAdivu.exe"
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def braced(code):
    return "{" + str(code).upper() + "}"


def product_code(version):
    return braced(uuid.uuid5(UPGRADE_CODE, version))


def file_version(executable):
    """The file version of an executable's version resource (its fixed part), four numbers."""
    data = Path(executable).read_bytes()
    at = data.index(FIXED_FILE_INFO_SIGNATURE)
    most, least = struct.unpack_from("<II", data, at + 8)
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def build(version, payload, output, wixl="wixl"):
    output = str(Path(output).resolve())
    # wixl finds the payload files by relative name, from its working directory.
    subprocess.run([wixl, "-a", "x64", "-D", f"Version={version}",
                    "-D", f"ProductCode={product_code(version)}",
                    "-D", f"UpgradeCode={braced(UPGRADE_CODE)}",
                    "-o", output, str(PACKAGE_SOURCE)],
                   cwd=payload, check=True)
    # wixl leaves the File table's versions empty; Windows Installer compares the executable's
    # when it decides whether to replace an installed copy.
    agent_version = ".".join(map(str, file_version(Path(payload) / AGENT)))
    subprocess.run(["msibuild", output, "-q", f"UPDATE `File` SET `Version` = '{agent_version}' "
                    "WHERE `File` = 'AgentExe'"], check=True)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    build(*sys.argv[1:])
