#!/usr/bin/env bash
# Builds the Windows release into dist/ (see docs/deploy.md):
#     dist/HVVazozAdivu-<version>-x64.msi   the installer package
#     dist/HVVazozAdivu-<version>-x64.zip   HVVazozAdivu.exe and Locale/HVVazozAdivu.tmx, for manual use
#     dist/SHA256SUMS
# and, beside dist/ and never shipped, dist-debug/ with the debug files of the stripped
# executable and setup DLL (for reading a crash dump).
# On a fresh Debian machine it first installs what the build needs. The version is the project
# version in CMakeLists.txt.
#
# With a code-signing certificate in the environment (HV_SIGN_PFX, HV_SIGN_PASSWORD_FILE and
# optionally HV_TIMESTAMP_URL: see tools/installer/signing.py) the executable and the setup DLL
# are signed before they go into the package, and the package after; without, nothing is signed
# and a line says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target HVVazozAdivu HVVazozAdivuSetup

build=build/mingw
installer=tools/installer
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="HVVazozAdivu-$version-x64"

dist=$(pwd)/dist
debug=$(pwd)/dist-debug
rm -rf "$dist" "$debug"
mkdir -p "$dist" "$debug"
stage=$(mktemp -d "${TMPDIR:-/tmp}/hv-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# What the package installs, and the custom actions, in the layout the package's source expects.
cp "$build/HVVazozAdivu.exe" "$build/HVVazozAdivuSetup.dll" "$stage/"
cp -r "$build/Locale" "$stage/"
cp "$build/HVVazozAdivu.exe.debug" "$build/HVVazozAdivuSetup.dll.debug" "$debug/"
python3 "$installer/check_release_binaries.py" "$stage/HVVazozAdivu.exe" "$stage/HVVazozAdivuSetup.dll"

python3 "$installer/signing.py" sign "$stage/HVVazozAdivu.exe" "$stage/HVVazozAdivuSetup.dll"
python3 "$installer/make_package.py" "$version" "$stage" "$dist/$name.msi"
python3 "$installer/signing.py" sign "$dist/$name.msi"
python3 "$installer/lint_tables.py" "$dist/$name.msi"

# The zip holds what the package installs, in the same layout.
(cd "$stage" && python3 -m zipfile -c "$dist/$name.zip" HVVazozAdivu.exe Locale)
(cd "$dist" && sha256sum "$name.msi" "$name.zip" >SHA256SUMS)
echo "package: dist/ holds $name.msi, $name.zip and SHA256SUMS; dist-debug/ the debug files"
