#!/usr/bin/env bash
# Builds the Windows release into dist/ (see docs/deploy.md):
#     dist/HVVazozAdivu-<version>-x64.msi   the installer package
#     dist/HVVazozAdivu-<version>-x64.zip   HVVazozAdivu.exe and Locale/HVVazozAdivu.tmx, for manual use
#     dist/SHA256SUMS
# On a fresh Debian machine it first installs what the build needs. The version is the project
# version in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target HVVazozAdivu installer_package

build=build/mingw
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="HVVazozAdivu-$version-x64"

dist=$(pwd)/dist
rm -rf "$dist"
mkdir -p "$dist"
cp "$build/$name.msi" "$dist/"
# The zip holds what the package installs, in the same layout.
(cd "$build" && python3 -m zipfile -c "$dist/$name.zip" HVVazozAdivu.exe Locale)
(cd "$dist" && sha256sum "$name.msi" "$name.zip" >SHA256SUMS)
echo "package: dist/ holds $name.msi, $name.zip and SHA256SUMS"
