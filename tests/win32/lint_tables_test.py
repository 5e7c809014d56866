"""The table lint's rules, each on a small package of in-memory tables: the clean package has no
finding, and each case breaks one rule and gets that rule's finding."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "installer"))
import lint_tables  # noqa: E402

# name: (columns, types, rows)
CLEAN = {
    "Property": (("Property", "Value"), ("s72", "l0"), [
        ("ProductCode", "{8C4D916B-9253-5B2A-A1A3-77A06EADC35C}"), ("ProductVersion", "1.0.0"),
        ("ProductLanguage", "1033"), ("UpgradeCode", "{1AFCE512-6E07-4276-BE5F-AA1DE4DA090A}"),
        ("ALLUSERS", "1"), ("SecureCustomProperties", "OLDER")]),
    "Directory": (("Directory", "Directory_Parent", "DefaultDir"), ("s72", "S72", "l255"), [
        ("TARGETDIR", "", "SourceDir"), ("ProgramFiles64Folder", "TARGETDIR", "."),
        ("INSTALLDIR", "ProgramFiles64Folder", "HVVAZO~1|HV Vazoz Adivu"),
        ("AppDataFolder", "TARGETDIR", "."), ("UserFolder", "AppDataFolder", "User")]),
    "Component": (("Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"),
                  ("s72", "S38", "s72", "i2", "S255", "S72"), [
        ("Agent", "{36CB3032-112F-4E58-9887-D8A919F46620}", "INSTALLDIR", "256", "", "AgentExe"),
        ("Folder", "{0E23338E-667A-4BC5-A032-DA09F6854741}", "INSTALLDIR", "256", "", ""),
        ("User", "{FFC4B874-1A88-496C-9A2A-642BBE97FBC8}", "UserFolder", "260", "", "UserKey")]),
    "File": (("File", "Component_", "FileName", "FileSize", "Version", "Language", "Attributes",
              "Sequence"), ("s72", "s72", "l255", "i4", "S72", "S20", "I2", "i4"), [
        ("AgentExe", "Agent", "HVVAZO~1.EXE|HVVazozAdivu.exe", "1", "1.0.0.0", "1033", "512",
         "1")]),
    "Registry": (("Registry", "Root", "Key", "Name", "Value", "Component_"),
                 ("s72", "i2", "l255", "L255", "L0", "s72"), [
        ("Run", "2", "Software\\Run", "HV", "x", "Agent"),
        ("UserKey", "1", "Software\\Halvorn", "User", "1", "User")]),
    "CreateFolder": (("Directory_", "Component_"), ("s72", "s72"), [("INSTALLDIR", "Folder")]),
    "RemoveFile": (("FileKey", "Component_", "FileName", "DirProperty", "InstallMode"),
                   ("s72", "s72", "L255", "s72", "i2"), [("RemoveUser", "User", "", "UserFolder",
                                                          "2")]),
    "MsiFileHash": (("File_", "Options", "HashPart1", "HashPart2", "HashPart3", "HashPart4"),
                    ("s72", "i2", "i4", "i4", "i4", "i4"), []),
    "Upgrade": (("UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove",
                 "ActionProperty"), ("s38", "S20", "S20", "S255", "i4", "S255", "s72"), [
        ("{1AFCE512-6E07-4276-BE5F-AA1DE4DA090A}", "", "1.0.0", "", "1", "", "OLDER")]),
    "InstallExecuteSequence": (("Action", "Condition", "Sequence"), ("s72", "S255", "I2"), [
        ("CostInitialize", "", "800"), ("CostFinalize", "", "1000"), ("OnFailure", "", "-3")]),
    "Feature": (("Feature", "Feature_Parent", "Title", "Description", "Display", "Level",
                 "Directory_", "Attributes"), ("s38", "S38", "L64", "L255", "I2", "i2", "S72",
                                               "i2"), [("Main", "", "", "", "", "1", "", "0")]),
    "Shortcut": (("Shortcut", "Directory_", "Name", "Component_", "Target"),
                 ("s72", "s72", "l128", "s72", "s72"), []),
}


def lint(changes):
    tables = {name: [list(row) for row in rows] for name, (_, _, rows) in CLEAN.items()}
    changes(tables)
    built = {}
    for name, rows in tables.items():
        columns, types, _ = CLEAN[name]
        text = "\n".join(["\t".join(columns), "\t".join(types), f"{name}\t{columns[0]}"]
                         + ["\t".join(row) for row in rows])
        built[name] = lint_tables.Table(name, text)
    return lint_tables.Lint(built).run()


def row(tables, table, key):
    return next(r for r in tables[table] if r[0] == key)


def set_value(table, key, column, value):
    def change(tables):
        row(tables, table, key)[CLEAN[table][0].index(column)] = value
    return change


def add(table, *values):
    return lambda tables: tables[table].append(list(values))


CASES = [
    ("ICE03 error: File.FileName of AgentExe", set_value("File", "AgentExe", "FileName",
                                                         "HVVazozAdivu.exe")),
    ("ICE03 error: Directory.DefaultDir of INSTALLDIR", set_value("Directory", "INSTALLDIR",
                                                                  "DefaultDir", "HV Vazoz Adivu")),
    ("ICE03 error: Component.ComponentId of Agent", set_value("Component", "Agent", "ComponentId",
                                                              "{36cb3032-112f}")),
    ("ICE03 error: File.Component_ of AgentExe", set_value("File", "AgentExe", "Component_",
                                                           "Missing")),
    ("ICE03 error: File.FileSize of AgentExe", set_value("File", "AgentExe", "FileSize", "")),
    ("ICE08 error", set_value("Component", "Folder", "ComponentId",
                              "{36CB3032-112F-4E58-9887-D8A919F46620}")),
    ("ICE18 error", lambda t: t["CreateFolder"].clear()),
    ("ICE24 error: ProductVersion", set_value("Property", "ProductVersion", "Value", "300.0.0")),
    ("ICE30 error", add("File", "Copy", "Folder", "HVVAZO~1.EXE|HVVazozAdivu.exe", "1", "", "",
                        "512", "2")),
    ("ICE38 error", set_value("Component", "User", "KeyPath", "")),
    ("ICE43 error", lambda t: (add("Shortcut", "Link", "UserFolder", "Link", "User", "[#AgentExe]")
                               (t), set_value("Component", "User", "KeyPath", "")(t))),
    ("ICE57 error", add("Registry", "Machine", "2", "Software\\Halvorn", "M", "1", "User")),
    ("ICE60 error: file AgentExe has a version (1.0.0.0) but no language",
     set_value("File", "AgentExe", "Language", "")),
    ("ICE60 error: file AgentExe has a version and an MsiFileHash row",
     add("MsiFileHash", "AgentExe", "0", "1", "2", "3", "4")),
    ("ICE61 error: Upgrade ActionProperty OLDER is not in SecureCustomProperties",
     set_value("Property", "SecureCustomProperties", "Value", "")),
    ("ICE61 warning: Upgrade row of OLDER would remove this version itself",
     set_value("Upgrade", "{1AFCE512-6E07-4276-BE5F-AA1DE4DA090A}", "Attributes", "513")),
    ("ICE64 error: folder UserFolder", lambda t: t["RemoveFile"].clear()),
    ("ICE82 warning", add("InstallExecuteSequence", "Other", "", "1000")),
    ("ICE91 warning", add("File", "UserFile", "User", "notes.txt", "1", "", "", "512", "3")),
]


class LintTablesTest(unittest.TestCase):
    def test_the_clean_package_has_no_finding(self):
        self.assertEqual(lint(lambda tables: None), [])

    def test_each_broken_rule_is_found(self):
        for expected, change in CASES:
            with self.subTest(expected=expected):
                findings = lint(change)
                self.assertTrue(any(f.startswith(expected) for f in findings), findings)


if __name__ == "__main__":
    unittest.main()
