// Windows Installer, the process list and hidden commands on Win32 (run under Wine): packages
// built with wixl carrying the Zivi Zadoduv upgrade code are installed, upgraded and removed with
// msiexec, and the installer layer and the installed-app scan see each step.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "apps/known_apps.h"
#include "base/text.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"
#include "support/wine_path.h"
#include "win32/installer_win32.h"
#include "win32/processes_win32.h"

namespace {

#ifdef HV_TEST_MSI_DIR
// Defined by the build when test packages exist; nullptr makes every fixture test skip.
constexpr const char* kPackageFolder = HV_TEST_MSI_DIR;
#else
constexpr const char* kPackageFolder = nullptr;
#endif

// The two packages' product codes differ only in their last digit; Uninstall removes both.
constexpr std::u16string_view kVersion1Product = u"{6F1C2A4E-0B7D-4C55-9A63-2E8D1F0B7C11}";
constexpr std::u16string_view kVersion2Product = u"{6F1C2A4E-0B7D-4C55-9A63-2E8D1F0B7C12}";
// Taken from the app table, so the installer lookups here and the scan use the same upgrade code.
const std::u16string_view kZiviUpgradeCode = kKnownApps[kZiviZadoduvRow].upgradeCode;

// The build folder is a host path; under Wine the host's root is drive Z:.
std::string WindowsPath(const std::string& path) {
    return text::ToUtf8(test_support::WinePath(path));
}

// Package(2), for example, is "<folder>/zivi-2.msi" turned into its Windows path.
std::string Package(int version) {
    return WindowsPath(std::string(kPackageFolder) + "/zivi-" + std::to_string(version) + ".msi");
}

class InstallerWin32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kPackageFolder == nullptr) {
            GTEST_SKIP() << "built without wixl: no test packages";
        }
        // Clears anything left by an interrupted earlier run, so each test starts with neither
        // version installed.
        Uninstall();
    }
    void TearDown() override {
        // TearDown also runs after a GTEST_SKIP in SetUp; the guard keeps a skipped test from
        // calling msiexec.
        if (kPackageFolder != nullptr) {
            Uninstall();
        }
    }

    void Install(int version) {
        // RunHiddenAndWait gives 1 for any process that started and was waited for, whatever its
        // exit code, so this checks only that msiexec ran; the installer queries afterwards show
        // whether it worked.
        ASSERT_EQ(processes.RunHiddenAndWait("msiexec /i \"" + Package(version) + "\" /qn"), 1);
    }
    void Uninstall() {
        // Results are ignored: removing a version that is not installed is the normal case.
        for (auto product : {kVersion1Product, kVersion2Product}) {
            processes.RunHiddenAndWait("msiexec /x " + text::ToUtf8(product) + " /qn");
        }
    }

    win32_layer::Win32Processes processes;
    win32_layer::Win32Installer installer;
};

TEST_F(InstallerWin32Test, FollowsInstallUpgradeAndRemoval) {
    EXPECT_EQ(installer.FirstRelatedProduct(kZiviUpgradeCode), std::nullopt);

    Install(1);
    auto product = installer.FirstRelatedProduct(kZiviUpgradeCode);
    ASSERT_EQ(product, kVersion1Product);
    EXPECT_EQ(installer.ProductProperty(*product, u"VersionString"), u"1.0.0");
    const auto location = installer.ProductProperty(*product, u"InstallLocation");
    ASSERT_TRUE(location.has_value());
    EXPECT_TRUE(location->ends_with(u"\\Halvorn\\HV Zivi Zadoduv\\")) << text::ToUtf8(*location);

    Install(2);
    product = installer.FirstRelatedProduct(kZiviUpgradeCode);
    // Only the version 2 product is related after the second install, so installing it replaced
    // version 1.
    ASSERT_EQ(product, kVersion2Product);
    EXPECT_EQ(installer.ProductProperty(*product, u"VersionString"), u"2.0.0");

    Uninstall();
    EXPECT_EQ(installer.FirstRelatedProduct(kZiviUpgradeCode), std::nullopt);
}

TEST_F(InstallerWin32Test, UnknownPropertyAndTheKeepwellCodeFail) {
    Install(1);
    EXPECT_EQ(installer.ProductProperty(kVersion1Product, u"NoSuchProperty"), std::nullopt);
    // An upgrade code of "0" finds no related product.
    EXPECT_EQ(installer.FirstRelatedProduct(u"0"), std::nullopt);
}

// The scan over the real installer: the registered location ends in a backslash, which collapses
// before the executable name.
TEST_F(InstallerWin32Test, ScanPostsInstalledAppAndDeletesItAfterRemoval) {
    test_support::FakePortalPlatform portal;
    // The fake portal records pipe requests while the real process and installer layers answer the
    // scan's queries.
    portal.layer.processes = &processes;
    portal.layer.installer = &installer;
    PortalClient client;
    AppReconciler scan;
    Install(1);

    scan.ScanInstalledApps(client);
    // The first scan sends one request, a post for the newly found app.
    ASSERT_EQ(portal.pipe.requests.size(), 1u);
    EXPECT_NE(portal.pipe.requests[0].find("com.hvn.portal.app.post"), std::string::npos);
    EXPECT_TRUE(scan.apps[kZiviZadoduvRow].exePath.ends_with(
        u"\\Halvorn\\HV Zivi Zadoduv\\HVDiskToolkit.exe"))
        << text::ToUtf8(scan.apps[kZiviZadoduvRow].exePath);
    EXPECT_EQ(scan.apps[kZiviZadoduvRow].version, u"1.0.0");

    Uninstall();
    scan.ScanInstalledApps(client);
    // After removal the next scan sends exactly one more request, a delete.
    ASSERT_EQ(portal.pipe.requests.size(), 2u);
    EXPECT_NE(portal.pipe.requests[1].find("com.hvn.portal.app.delete"), std::string::npos);
}

TEST(ProcessesWin32Test, ListsTheTestsOwnImageName) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    std::u16string self(reinterpret_cast<const char16_t*>(path));
    // Keeps the text after the last backslash; with none, npos + 1 wraps to 0 and the whole path
    // stays.
    self = self.substr(self.find_last_of(u'\\') + 1);

    const auto names = win32_layer::Win32Processes().RunningImageNames();
    ASSERT_TRUE(names.has_value());
    bool found = false;
    for (const auto& name : *names) {
        // Image names are compared without regard to ASCII case.
        found = found || text::EqualsIgnoreAsciiCase(name, self);
    }
    EXPECT_TRUE(found) << text::ToUtf8(self);
}

TEST(ProcessesWin32Test, MissingProgramCannotStartAndFailingOneCounts) {
    win32_layer::Win32Processes processes;
    // 0 means the program could not start; a program that starts counts as 1 even though it exits
    // with 3.
    EXPECT_EQ(processes.RunHiddenAndWait("hv-no-such-program-here.exe /x"), 0);
    EXPECT_EQ(processes.RunHiddenAndWait("cmd /c exit 3"), 1);
}

TEST(ProcessesWin32Test, OutputLargerThanThePipeDoesNotStallTheWait) {
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string file = std::string(folder) + "hv-large-output.txt";
    {
        std::ofstream out(file, std::ios::binary);
        // One mebibyte of output: unless the wait keeps draining the child's output pipe, type
        // blocks once the pipe is full and the wait never returns.
        out << std::string(1 << 20, 'x');
    }
    win32_layer::Win32Processes processes;
    EXPECT_EQ(processes.RunHiddenAndWait("cmd /c type \"" + file + "\""), 1);
    DeleteFileA(file.c_str());
}

}  // namespace
