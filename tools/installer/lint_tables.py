#!/usr/bin/env python3
"""Checks an installer package's tables for the Windows Installer validation rules that can be
judged from the tables alone, without the Windows Installer service:

    lint_tables.py PACKAGE.msi

It reads every table with `msiinfo export` and reports each finding as "ICExx error: ..." or
"ICExx warning: ...", and exits 1 on any finding (a warning too: the package is kept clean).
The rules, each as far as the tables show it:

  ICE03  column data: required values present, integers in range, string lengths, file and folder
         names (8.3 names, short|long pairs), identifiers, GUIDs, versions, and that each foreign
         key names an existing row
  ICE08  no two components share a ComponentId
  ICE18  a component without a key path has its folder in CreateFolder
  ICE24  ProductCode, ProductVersion and ProductLanguage well formed
  ICE30  no two components install a file of the same long or short name into one folder
  ICE38  a component in a user's profile folder has an HKCU registry value as its key path
  ICE43  a component with a non-advertised shortcut in a profile folder has an HKCU key path
  ICE57  no component mixes per-user data (HKCU, profile folders) with per-machine data
  ICE60  a versioned file (not a font, not a companion) has a language and no MsiFileHash row
  ICE61  Upgrade rows: a public ActionProperty listed in SecureCustomProperties, a version bound,
         and no row that would remove this very version
  ICE64  a folder in a user's profile is removed on uninstall (RemoveFile)
  ICE82  no two actions of one sequence table share a sequence number
  ICE91  a per-machine package installs no file or shortcut into a folder that is per-user only

Not judged here (they need the service, the files or a UI): the rules on costing, dialogs, the
file's own contents (ICE33's COM registration, ICE69's cross-component references at run time) and
the other ICEs of Microsoft's full validation suite."""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

PROFILE_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "DesktopFolder", "PersonalFolder",
                   "StartMenuFolder", "ProgramMenuFolder", "StartupFolder", "FavoritesFolder",
                   "SendToFolder", "TemplateFolder", "NetHoodFolder", "PrintHoodFolder",
                   "RecentFolder", "MyPicturesFolder"}
# Profile folders that stay per-user whatever ALLUSERS says.
PER_USER_ONLY_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "PersonalFolder",
                         "FavoritesFolder", "SendToFolder", "NetHoodFolder", "PrintHoodFolder",
                         "RecentFolder", "MyPicturesFolder"}
SEQUENCE_TABLES = ("InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence",
                   "AdminUISequence", "AdvtExecuteSequence")
HKCU, HKLM = "1", "2"
GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_.]*")
VERSION = re.compile(r"\d{1,5}(\.\d{1,5}){0,3}")
SHORT_CHARACTERS = re.compile(r"[A-Za-z0-9_^$~!#%&@{}()'`-]+")
SHORT_CHARACTERS_OR_WILDCARDS = re.compile(r"[A-Za-z0-9_^$~!#%&@{}()'`*?-]+")
LONG_FORBIDDEN = re.compile(r'[\\/:*?"<>|\x00-\x1f]')

# Columns whose values have a kind of their own (ICE03), by table.
FILENAME_COLUMNS = {("File", "FileName"), ("Media", "Cabinet")}
WILDCARD_FILENAME_COLUMNS = {("RemoveFile", "FileName")}
GUID_COLUMNS = {("Component", "ComponentId"), ("Upgrade", "UpgradeCode")}
VERSION_COLUMNS = {("Upgrade", "VersionMin"), ("Upgrade", "VersionMax")}
FOREIGN_KEYS = {
    ("File", "Component_"): "Component", ("Component", "Directory_"): "Directory",
    ("Directory", "Directory_Parent"): "Directory", ("FeatureComponents", "Feature_"): "Feature",
    ("FeatureComponents", "Component_"): "Component", ("Registry", "Component_"): "Component",
    ("RemoveFile", "Component_"): "Component", ("CreateFolder", "Component_"): "Component",
    ("CreateFolder", "Directory_"): "Directory", ("MsiFileHash", "File_"): "File",
    ("AppSearch", "Signature_"): None, ("Shortcut", "Component_"): "Component",
    ("Shortcut", "Directory_"): "Directory",
}


class Table:
    def __init__(self, name, text):
        lines = text.splitlines()
        self.name = name
        self.columns = lines[0].split("\t")
        self.types = lines[1].split("\t")
        self.rows = [dict(zip(self.columns, line.split("\t") + [""] * len(self.columns)))
                     for line in lines[3:]]
        self.key = self.columns[0]

    def keys(self):
        return {row[self.key] for row in self.rows}


def read_tables(package, names=None):
    """The package's tables (all, or those named) by name."""
    package = Path(package).resolve()
    if names is None:
        names = subprocess.run(["msiinfo", "tables", str(package)], check=True,
                               capture_output=True, text=True).stdout.split()
    tables = {}
    # msiinfo writes a table's binary columns as files below its working directory.
    with tempfile.TemporaryDirectory(prefix="hv-lint-") as scratch:
        for name in names:
            if name.startswith("_"):
                continue
            text = subprocess.run(["msiinfo", "export", str(package), name], check=True,
                                  capture_output=True, text=True, cwd=scratch).stdout
            tables[name] = Table(name, text)
    return tables


class Lint:
    def __init__(self, tables):
        self.tables = tables
        self.findings = []
        self.properties = {r["Property"]: r["Value"] for r in self.rows("Property")}
        self.directories = {r["Directory"]: r for r in self.rows("Directory")}
        self.components = {r["Component"]: r for r in self.rows("Component")}

    def rows(self, table):
        return self.tables[table].rows if table in self.tables else []

    def error(self, ice, text):
        self.findings.append(f"{ice} error: {text}")

    def warning(self, ice, text):
        self.findings.append(f"{ice} warning: {text}")

    # --- helpers -----------------------------------------------------------------------------
    def folder_chain(self, directory):
        """The folder keys from `directory` up to the root."""
        chain = []
        while directory and directory not in chain:
            chain.append(directory)
            directory = self.directories.get(directory, {}).get("Directory_Parent", "")
        return chain

    def in_profile(self, directory, folders=PROFILE_FOLDERS):
        return any(key in folders for key in self.folder_chain(directory))

    def target_path(self, directory):
        names = []
        for key in self.folder_chain(directory):
            default_dir = self.directories.get(key, {}).get("DefaultDir", "")
            target = default_dir.split(":")[0].split("|")[-1]
            names.append(key if not self.directories.get(key, {}).get("Directory_Parent")
                         else target)
        return "\\".join(name for name in reversed(names) if name != ".")

    def component_folder(self, component):
        """The folder of a component; empty for an unknown one (ICE03 reports it)."""
        return self.components.get(component, {}).get("Directory_", "")

    def component_registry(self, component):
        return [r for r in self.rows("Registry") if r["Component_"] == component]

    def key_path_is_hkcu(self, component):
        key_path = self.components[component]["KeyPath"]
        attributes = int(self.components[component]["Attributes"] or 0)
        registry = {r["Registry"]: r for r in self.rows("Registry")}
        return bool(attributes & 4) and key_path in registry and registry[key_path]["Root"] == HKCU

    # --- ICE03 -------------------------------------------------------------------------------
    def check_column_data(self):
        for table in self.tables.values():
            for row in table.rows:
                for column, kind in zip(table.columns, table.types):
                    self.check_value(table.name, column, kind, row[column], row[table.key])
        for (table, column), target in FOREIGN_KEYS.items():
            if target is None or table not in self.tables:
                continue
            known = self.tables[target].keys() if target in self.tables else set()
            for row in self.rows(table):
                if row[column] and row[column] not in known and not (
                        table == "Directory" and row[column] == row["Directory"]):
                    key = row[self.tables[table].key]
                    self.error("ICE03", f"{table}.{column} of {key}: {row[column]} "
                               f"is not a key of {target}")

    def check_value(self, table, column, kind, value, key):
        where = f"{table}.{column} of {key}"
        required, letter, size = kind[0].islower(), kind[0].lower(), int(kind[1:] or 0)
        if not value:
            if required and letter != "v":
                self.error("ICE03", f"{where}: a value is required")
            return
        if letter == "i":
            limit = 32767 if size == 2 else 2147483647
            if not re.fullmatch(r"-?\d+", value) or not -limit <= int(value) <= limit:
                self.error("ICE03", f"{where}: {value} is not an integer of {size} bytes")
        elif letter in "sl" and size and len(value) > size:
            self.error("ICE03", f"{where}: longer than {size} characters")
        if (table, column) in FILENAME_COLUMNS:
            self.check_file_name(where, value, wildcards=False)
        elif (table, column) in WILDCARD_FILENAME_COLUMNS:
            self.check_file_name(where, value, wildcards=True)
        elif (table, column) in GUID_COLUMNS and not GUID.fullmatch(value):
            self.error("ICE03", f"{where}: {value} is not an upper-case GUID in braces")
        elif (table, column) in VERSION_COLUMNS and not VERSION.fullmatch(value):
            self.error("ICE03", f"{where}: {value} is not a version")
        elif (table, column) == ("File", "Version") and value not in self.tables["File"].keys() \
                and not VERSION.fullmatch(value):
            self.error("ICE03", f"{where}: {value} is neither a version nor a companion file")
        elif (table, column) == ("Directory", "DefaultDir"):
            self.check_default_dir(where, value, key)
        elif column == table and table in ("File", "Component", "Directory", "Feature",
                                           "CustomAction", "Registry", "Binary") \
                and not IDENTIFIER.fullmatch(value):
            self.error("ICE03", f"{where}: {value} is not an identifier")

    def check_default_dir(self, where, value, key):
        if not self.directories[key].get("Directory_Parent"):
            return  # the root: SourceDir, TARGETDIR and the like are names of their own
        for part in value.split(":"):
            if part != "." and part != "":
                self.check_file_name(where, part, wildcards=False)

    def check_file_name(self, where, value, wildcards):
        short, bar, long = value.partition("|")
        if not is_short_name(short, wildcards):
            problem = "has no short name" if not bar else f"has an invalid short name {short}"
            self.error("ICE03", f"{where}: {value} {problem}")
        if bar and (not long or LONG_FORBIDDEN.search(long.replace("*", "").replace("?", "")
                                                       if wildcards else long)):
            self.error("ICE03", f"{where}: {value} has an invalid long name")

    # --- the other rules ---------------------------------------------------------------------
    def check_unique_component_ids(self):
        seen = {}
        for row in self.rows("Component"):
            code = row["ComponentId"]
            if code and code in seen:
                self.error("ICE08", f"components {seen[code]} and {row['Component']} share {code}")
            seen.setdefault(code, row["Component"])

    def check_folder_key_paths(self):
        create = {(r["Directory_"], r["Component_"]) for r in self.rows("CreateFolder")}
        for name, row in self.components.items():
            if not row["KeyPath"] and (row["Directory_"], name) not in create:
                self.error("ICE18", f"component {name} has no key path and its folder "
                           f"{row['Directory_']} is not in CreateFolder")

    def check_product_properties(self):
        if not GUID.fullmatch(self.properties.get("ProductCode", "")):
            self.error("ICE24", "ProductCode is not an upper-case GUID in braces")
        version = self.properties.get("ProductVersion", "")
        parts = version.split(".")
        if not VERSION.fullmatch(version) or len(parts) < 2 or int(parts[0]) > 255 \
                or int(parts[1]) > 255 or (len(parts) > 2 and int(parts[2]) > 65535):
            self.error("ICE24", f"ProductVersion {version} is not a product version")
        if not self.properties.get("ProductLanguage", "").isdigit():
            self.error("ICE24", "ProductLanguage is not a number")

    def check_file_collisions(self):
        targets = {}
        for row in self.rows("File"):
            folder = self.target_path(self.component_folder(row["Component_"])).lower()
            for name in set(row["FileName"].lower().split("|")):
                other = targets.setdefault((folder, name), row)
                if other is not row and other["Component_"] != row["Component_"]:
                    self.error("ICE30", f"files {other['File']} and {row['File']} both install "
                               f"{name} into {folder}")

    def check_profile_components(self):
        shortcuts = {r["Component_"] for r in self.rows("Shortcut")
                     if r["Target"] not in {f["Feature"] for f in self.rows("Feature")}}
        for name, row in self.components.items():
            if not self.in_profile(row["Directory_"]):
                continue
            if not self.key_path_is_hkcu(name):
                self.error("ICE38", f"component {name} installs into a profile folder; its key "
                           "path must be an HKCU registry value")
            if name in shortcuts and not self.key_path_is_hkcu(name):
                self.error("ICE43", f"component {name} has a non-advertised shortcut in a "
                           "profile folder; its key path must be an HKCU registry value")

    def check_mixed_components(self):
        files = {r["Component_"] for r in self.rows("File")}
        for name, row in self.components.items():
            registry_roots = {r["Root"] for r in self.component_registry(name)}
            profile = self.in_profile(row["Directory_"])
            per_user = HKCU in registry_roots or (profile and name in files)
            per_machine = bool(registry_roots - {HKCU, "-1"}) or (name in files and not profile)
            if per_user and per_machine:
                self.error("ICE57", f"component {name} holds both per-user and per-machine data")

    def check_versioned_files(self):
        hashed = {r["File_"] for r in self.rows("MsiFileHash")}
        fonts = {r["File_"] for r in self.rows("Font")}
        files = self.tables["File"].keys() if "File" in self.tables else set()
        for row in self.rows("File"):
            version = row["Version"]
            if not version or version in files or row["File"] in fonts:
                continue
            if not row["Language"]:
                self.error("ICE60", f"file {row['File']} has a version ({version}) but no "
                           "language")
            if row["File"] in hashed:
                self.error("ICE60", f"file {row['File']} has a version and an MsiFileHash row")

    def check_upgrades(self):
        secure = set(self.properties.get("SecureCustomProperties", "").split(";"))
        this_version = version_tuple(self.properties.get("ProductVersion", "0"))
        for row in self.rows("Upgrade"):
            action_property = row["ActionProperty"]
            if action_property != action_property.upper():
                self.error("ICE61", f"Upgrade ActionProperty {action_property} is not public")
            if action_property not in secure:
                self.error("ICE61", f"Upgrade ActionProperty {action_property} is not in "
                           "SecureCustomProperties")
            if not row["VersionMin"] and not row["VersionMax"]:
                self.error("ICE61", f"Upgrade row of {action_property} has no version bound")
            if row["UpgradeCode"] == self.properties.get("UpgradeCode") and \
                    includes(row, this_version) and not int(row["Attributes"] or 0) & 2:
                self.warning("ICE61", f"Upgrade row of {action_property} would remove this "
                             "version itself")

    def check_profile_folder_removal(self):
        removed = {r["DirProperty"] for r in self.rows("RemoveFile") if not r["FileName"]}
        for key in self.directories:
            if key in PROFILE_FOLDERS or not self.in_profile(key):
                continue
            if key not in removed:
                self.error("ICE64", f"folder {key} in a user's profile is not removed on "
                           "uninstall")

    def check_sequence_numbers(self):
        for table in SEQUENCE_TABLES:
            seen = {}
            for row in self.rows(table):
                number = row["Sequence"]
                if number and int(number) > 0:
                    if number in seen:
                        self.warning("ICE82", f"{table}: {seen[number]} and {row['Action']} "
                                     f"share sequence number {number}")
                    seen.setdefault(number, row["Action"])

    def check_per_machine_profile_files(self):
        if self.properties.get("ALLUSERS") != "1":
            return
        for table, directory_of in (("File", lambda r: self.component_folder(r["Component_"])),
                                    ("Shortcut", lambda r: r["Directory_"])):
            for row in self.rows(table):
                if self.in_profile(directory_of(row), PER_USER_ONLY_FOLDERS):
                    self.warning("ICE91", f"{table} {row[self.tables[table].key]} goes into a "
                                 "per-user folder of a per-machine package")

    def run(self):
        self.check_column_data()
        self.check_unique_component_ids()
        self.check_folder_key_paths()
        self.check_product_properties()
        self.check_file_collisions()
        self.check_profile_components()
        self.check_mixed_components()
        self.check_versioned_files()
        self.check_upgrades()
        self.check_profile_folder_removal()
        self.check_sequence_numbers()
        self.check_per_machine_profile_files()
        return self.findings


def is_short_name(name, wildcards=False):
    """Whether a name is a valid 8.3 name by itself (Windows Installer then wants no pair)."""
    base, dot, extension = name.partition(".")
    characters = SHORT_CHARACTERS_OR_WILDCARDS if wildcards else SHORT_CHARACTERS
    return (0 < len(base) <= 8 and len(extension) <= 3 and "." not in extension
            and (not dot or extension) and characters.fullmatch(base + extension) is not None)


def version_tuple(text):
    return tuple(int(part) for part in text.split(".") if part.isdigit())


def includes(row, version):
    low, high = version_tuple(row["VersionMin"] or "0"), row["VersionMax"]
    attributes = int(row["Attributes"] or 0)
    above_low = version > low or (version == low and attributes & 0x100)
    below_high = not high or version < version_tuple(high) or (
        version == version_tuple(high) and attributes & 0x200)
    return bool(above_low and below_high)


def main(package):
    findings = Lint(read_tables(Path(package))).run()
    for finding in findings:
        print(finding)
    print(f"lint_tables: {package}: {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
