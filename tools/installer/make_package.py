#!/usr/bin/env python3
"""Builds the agent's installer package from HVVazozAdivu.wxs with wixl:

    make_package.py VERSION PAYLOAD_FOLDER OUTPUT.msi [WIXL]

(msibuild, of the same tools as wixl, completes what wixl leaves out: see complete().)

The payload folder holds HVVazozAdivu.exe, Locale/HVVazozAdivu.tmx and HVVazozAdivuSetup.dll.
All versions share one upgrade code. Each version has one product code, derived from the upgrade
code and the version: every build of a version is then the same product to Windows Installer, so
that a rebuilt package of an installed version maintains that installation (repair, removal)
instead of installing a second product beside it. The package code is derived from everything
that goes into the package (this script, the source, the version and every payload byte): the
same input gives the same package code, any change a new one."""

import hashlib
import struct
import subprocess
import sys
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from lint_tables import SHORT_CHARACTERS, is_short_name, read_tables  # noqa: E402

UPGRADE_CODE = uuid.UUID("1AFCE512-6E07-4276-BE5F-AA1DE4DA090A")
PACKAGE_SOURCE = Path(__file__).resolve().with_name("HVVazozAdivu.wxs")
AGENT = "HVVazozAdivu.exe"
PAYLOAD = (AGENT, "Locale/HVVazozAdivu.tmx", "HVVazozAdivuSetup.dll")
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
# The executable's version resource has one translation, US English (0x409).
AGENT_LANGUAGE = "1033"
# Public properties that the installing user may pass to the elevated part of the installation.
SECURE_PROPERTIES = ("WIX_DOWNGRADE_DETECTED", "WIX_UPGRADE_DETECTED", "REMEMBEREDINSTALLDIR",
                     "INSTALLEDAGENTDIR")
PACKAGE_TITLE = "HV Vazoz Adivu {version}"
PACKAGE_AUTHOR = "Halvorn"
PACKAGE_TEMPLATE = "x64;1033"


def braced(code):
    return "{" + str(code).upper() + "}"


def product_code(version):
    return braced(uuid.uuid5(UPGRADE_CODE, version))


def package_code(version, payload):
    digest = hashlib.sha256()
    for part in (Path(__file__).resolve(), PACKAGE_SOURCE, *(Path(payload) / p for p in PAYLOAD)):
        digest.update(part.read_bytes())
    digest.update(version.encode())
    return braced(uuid.uuid5(UPGRADE_CODE, digest.hexdigest()))


def file_version(executable):
    """The file version of an executable's version resource (its fixed part), four numbers."""
    data = Path(executable).read_bytes()
    at = data.index(FIXED_FILE_INFO_SIGNATURE)
    most, least = struct.unpack_from("<II", data, at + 8)
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def short_name(name, taken):
    """An 8.3 name for a long name, NAME~N.EXT, not among `taken` (the folder's other names)."""
    base, _, extension = name.rpartition(".") if "." in name else (name, "", "")
    keep = lambda text: "".join(c for c in text.upper() if SHORT_CHARACTERS.fullmatch(c))
    stem, extension = keep(base)[:6], keep(extension)[:3]
    for number in range(1, 10):
        candidate = f"{stem}~{number}" + (f".{extension}" if extension else "")
        if candidate not in taken:
            return candidate
    raise ValueError(f"no short name left for {name}")


def sql_text(value):
    return "'" + value.replace("'", "''") + "'"


def short_name_updates(package):
    """SQL that gives every long file and folder name its short-name pair (short|long)."""
    tables = read_tables(package, ("Component", "File", "Directory"))
    folder_of = {row["Component"]: row["Directory_"] for row in tables["Component"].rows}
    long_names = [("File", "FileName", row["File"], row["FileName"], folder_of[row["Component_"]])
                  for row in tables["File"].rows]
    long_names += [("Directory", "DefaultDir", row["Directory"], row["DefaultDir"],
                    row["Directory_Parent"]) for row in tables["Directory"].rows
                   if row["Directory_Parent"] and row["DefaultDir"] != "."]
    updates = []
    taken = {}
    for table, column, key, name, folder in long_names:
        if "|" in name or is_short_name(name):
            continue
        names = taken.setdefault(folder, set())
        short = short_name(name, names)
        names.add(short)
        updates.append(f"UPDATE `{table}` SET `{column}` = {sql_text(short + '|' + name)} "
                       f"WHERE `{table}` = {sql_text(key)}")
    return updates


def installed_agent_search(package):
    """SQL for a search (wixl has no ComponentSearch) that sets INSTALLEDAGENTDIR to the folder of
    the installed agent: the agent's component has one id in every version, so this finds the
    folder of versions that did not yet remember theirs."""
    [agent] = [row for row in read_tables(package, ("Component",))["Component"].rows
               if row["Component"] == "Agent"]
    return [
        "CREATE TABLE `CompLocator` (`Signature_` CHAR(72) NOT NULL, `ComponentId` CHAR(38) "
        "NOT NULL, `Type` SHORT PRIMARY KEY `Signature_`)",
        # Type 1: the component's key path is a file; the search gives the file's folder.
        f"INSERT INTO `CompLocator` (`Signature_`, `ComponentId`, `Type`) VALUES "
        f"('InstalledAgent', {sql_text(agent['ComponentId'])}, 1)",
        "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES "
        "('INSTALLEDAGENTDIR', 'InstalledAgent')",
    ]


def complete(package, version, payload):
    """What wixl leaves out or gets wrong for Windows Installer's validation."""
    agent_version = ".".join(map(str, file_version(Path(payload) / AGENT)))
    queries = [
        # Windows Installer compares the executable's version when it decides whether to replace
        # an installed copy; a versioned file has a language and no hash.
        f"UPDATE `File` SET `Version` = '{agent_version}', `Language` = '{AGENT_LANGUAGE}' "
        "WHERE `File` = 'AgentExe'",
        "DELETE FROM `MsiFileHash` WHERE `File_` = 'AgentExe'",
        f"UPDATE `Property` SET `Value` = {sql_text(';'.join(SECURE_PROPERTIES))} "
        "WHERE `Property` = 'SecureCustomProperties'",
        *short_name_updates(package),
        *installed_agent_search(package),
    ]
    for query in queries:
        subprocess.run(["msibuild", str(package), "-q", query], check=True)
    subprocess.run(["msibuild", str(package), "-s", PACKAGE_TITLE.format(version=version),
                    PACKAGE_AUTHOR, PACKAGE_TEMPLATE, package_code(version, payload)], check=True)


def build(version, payload, output, wixl="wixl"):
    output = str(Path(output).resolve())
    # wixl finds the payload files by relative name, from its working directory.
    subprocess.run([wixl, "-a", "x64", "-D", f"Version={version}",
                    "-D", f"ProductCode={product_code(version)}",
                    "-D", f"UpgradeCode={braced(UPGRADE_CODE)}",
                    "-o", output, str(PACKAGE_SOURCE)],
                   cwd=payload, check=True)
    complete(output, version, payload)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    build(*sys.argv[1:])
