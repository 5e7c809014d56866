#!/usr/bin/env python3
"""Builds the agent's installer package from HVVazozAdivu.wxs with wixl:

    make_package.py VERSION PAYLOAD_FOLDER OUTPUT.msi [WIXL]

The payload folder holds HVVazozAdivu.exe, Locale/HVVazozAdivu.tmx and HVVazozAdivuSetup.dll.
All versions share one upgrade code. Each version has one product code, derived from the upgrade
code and the version: every build of a version is then the same product to Windows Installer, so
that a rebuilt package of an installed version maintains that installation (repair, removal)
instead of installing a second product beside it."""

import subprocess
import sys
import uuid
from pathlib import Path

UPGRADE_CODE = uuid.UUID("1AFCE512-6E07-4276-BE5F-AA1DE4DA090A")
PACKAGE_SOURCE = Path(__file__).resolve().with_name("HVVazozAdivu.wxs")


def braced(code):
    return "{" + str(code).upper() + "}"


def product_code(version):
    return braced(uuid.uuid5(UPGRADE_CODE, version))


def build(version, payload, output, wixl="wixl"):
    # wixl finds the payload files by relative name, from its working directory.
    subprocess.run([wixl, "-a", "x64", "-D", f"Version={version}",
                    "-D", f"ProductCode={product_code(version)}",
                    "-D", f"UpgradeCode={braced(UPGRADE_CODE)}",
                    "-o", str(Path(output).resolve()), str(PACKAGE_SOURCE)],
                   cwd=payload, check=True)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    build(*sys.argv[1:])
