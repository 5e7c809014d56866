/*
 * Keeps the portal up to date about the apps in kKnownApps. On each call, unless an installation
 * is running, every row is looked up by its upgrade code through the installer, and its version
 * and executable path are read. The portal hears Installed when a row is first found or its
 * version changes, and Removed when a reported product has disappeared. Each apps[row] record
 * keeps the reported flag, version and path from the last scan, and UnlockAppPath reads the path
 * of kZiviZadoduvRow from it.
 */
#include "apps/installed_app_scan.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/filesystem.h"
#include "platform/installer.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace {

constexpr std::u16string_view kInstallerImageName = u"msiexec.exe";
constexpr std::u16string_view kVersionProperty = u"VersionString";
constexpr std::u16string_view kLocationProperty = u"InstallLocation";
constexpr std::u16string_view kX86Suffix = u" (x86)";
constexpr std::u16string_view kRorAvududuFolder = u"\\Halvorn\\HV Ror Avududu";

// While an installation runs there are two msiexec.exe processes (the service and the client);
// the installer's answers are unreliable then, so the pass waits for the next tick.
bool InstallationInProgress() {
    const auto imageNames = platform::Get().processes->RunningImageNames();
    // When the process list cannot be read, no installation is assumed, and the scan goes ahead.
    if (!imageNames) {
        return false;
    }
    const auto installers =
        std::count_if(imageNames->begin(), imageNames->end(), [](const std::u16string& name) {
            return text::EqualsIgnoreAsciiCase(name, kInstallerImageName);
        });
    // A single msiexec.exe process does not hold the scan back.
    return installers >= 2;
}

// The Ror Avududu package may leave "InstallLocation" empty; its folder is then looked for under
// the 32-bit Program Files folder first, then under the native one.
std::u16string DefaultRorAvududuFolder() {
    // The suffix is stripped so that both candidate folders come from the same base. For example,
    // "C:\Program Files (x86)" becomes "C:\Program Files"; the scan tries that base plus " (x86)"
    // plus kRorAvududuFolder first, then the base plus kRorAvududuFolder.
    const std::u16string programFiles =
        text::Replaced(platform::Get().installer->ProgramFilesFolder(), kX86Suffix, u"");
    std::u16string folder = programFiles;
    folder.append(kX86Suffix).append(kRorAvududuFolder);
    if (!platform::Get().files->DirectoryExists(folder)) {
        folder = programFiles;
        folder.append(kRorAvududuFolder);
    }
    return folder;
}

std::u16string ExecutablePath(size_t row, const std::u16string& installLocation) {
    const KnownApp& app = kKnownApps[row];
    std::u16string folder = installLocation;
    // Only this row gets a default folder; an empty location in any other row gives a path that
    // begins with the separator.
    if (row == kRorAvududuRow && folder.empty()) {
        folder = DefaultRorAvududuFolder();
    }
    folder.append(u"\\").append(app.executable);
    return folder;
}

// A location that ends in a backslash would give a doubled separator before the executable.
std::u16string WithSingleSeparators(std::u16string path) {
    // For example, "D:\Apps\" plus "\" plus the executable name would give "D:\Apps\\name", which
    // becomes "D:\Apps\name".
    text::ReplaceAll(path, u"\\\\", u"\\");
    return path;
}

}  // namespace

std::u16string_view AppReconciler::UnlockAppPath() const {
    const AppRecord& app = apps[kZiviZadoduvRow];
    // The view points into the record, so it stays valid only until the next scan replaces
    // exePath; it is empty while the app is unreported.
    return app.reported ? std::u16string_view(app.exePath) : std::u16string_view();
}

void AppReconciler::ScanInstalledApps(AppReporting& portal) {
    if (InstallationInProgress()) {
        return;
    }
    platform::IInstaller& installer = *platform::Get().installer;
    for (size_t row = 0; row < kKnownApps.size(); ++row) {
        const KnownApp& app = kKnownApps[row];
        AppRecord& record = apps[row];
        std::u16string version;
        std::u16string path;

        const auto product = installer.FirstRelatedProduct(app.upgradeCode);
        if (product) {
            if (auto read = installer.ProductProperty(*product, kVersionProperty)) {
                version = std::move(*read);
            }
            if (auto location = installer.ProductProperty(*product, kLocationProperty)) {
                // When the location cannot be read, the path stays empty.
                path = ExecutablePath(row, *location);
            }
            path = WithSingleSeparators(std::move(path));
            // A change of path alone is not reported, but the new path is still stored below.
            if (!record.reported || version != record.version) {
                portal.ReportApp(std::u16string(app.appId), std::u16string(app.appName), version,
                                 path, std::u16string(app.launchArgument), AppChange::Installed);
                record.reported = true;
            }
        } else if (record.reported) {
            portal.ReportApp(std::u16string(app.appId), u"", u"", u"", u"", AppChange::Removed);
            record.reported = false;
        }
        // Both values are stored for every row, so a missing product leaves them empty.
        record.version = std::move(version);
        record.exePath = std::move(path);
    }
}
