"""The table lint over the agent's package: the package as built has no finding; the same source
built by wixl alone (without make_package's completion) shows the findings that the completion
fixes (ICE03 short names, ICE60 language and file hash), and the lint then exits 1.

    installer_lint_check.py BUILD_DIR VERSION"""

import subprocess
import sys
import tempfile
from pathlib import Path

INSTALLER = Path(__file__).resolve().parents[2] / "tools" / "installer"
sys.path.insert(0, str(INSTALLER))
import make_package  # noqa: E402

EXPECTED_IN_RAW_PACKAGE = (
    "ICE03 error: File.FileName of AgentExe: HVVazozAdivu.exe has no short name",
    "ICE03 error: Directory.DefaultDir of INSTALLDIR: HV Vazoz Adivu has no short name",
    "ICE60 error: file AgentExe has a version ({file_version}) but no language",
    "ICE60 error: file AgentExe has a version and an MsiFileHash row",
)


def lint(package):
    return subprocess.run([sys.executable, str(INSTALLER / "lint_tables.py"), str(package)],
                          capture_output=True, text=True)


def main(build_dir, version):
    built = lint(Path(build_dir) / f"HVVazozAdivu-{version}-x64.msi")
    print(built.stdout)
    assert built.returncode == 0, "the built package has findings"
    with tempfile.TemporaryDirectory(prefix="hv-lint-") as work:
        raw = Path(work, "raw.msi")
        subprocess.run(["wixl", "-a", "x64", "-D", f"Version={version}",
                        "-D", f"ProductCode={make_package.product_code(version)}",
                        "-D", f"UpgradeCode={make_package.braced(make_package.UPGRADE_CODE)}",
                        "-o", str(raw), str(make_package.PACKAGE_SOURCE)],
                       cwd=build_dir, check=True, capture_output=True)
        subprocess.run(["msibuild", str(raw), "-q", f"UPDATE `File` SET `Version` = "
                        f"'{version}.0' WHERE `File` = 'AgentExe'"], check=True)
        found = lint(raw)
    print(found.stdout)
    assert found.returncode == 1, "the lint passed a package with findings"
    for finding in EXPECTED_IN_RAW_PACKAGE:
        finding = finding.format(file_version=f"{version}.0")
        assert finding in found.stdout.splitlines(), f"missing: {finding}"
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
