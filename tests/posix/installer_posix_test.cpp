// posix installer: Windows Installer answers from the machine description's installedProducts.
#include "posix/installer_posix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The upgrade code the descriptions carry; FindsTheProductAndItsProperties queries it in lower
// case to show that the lookup ignores case.
constexpr const char* kUpgrade = "{FA224FCD-9A28-4E74-82D2-704ABA3ACDA1}";
constexpr const char* kProduct = "{11111111-2222-3333-4444-555555555555}";

// Members are built in declaration order (root, then machine on it, then installer on the
// machine), and the initializer list depends on that order, so reordering the fields would hand
// Machine an unbuilt path.
class PosixInstallerTest : public ::testing::Test {
  protected:
    // The root is named by process id, so test processes running side by side do not share a
    // folder.
    PosixInstallerTest()
        : root(fs::temp_directory_path() / ("hv-installer-" + std::to_string(::getpid()))),
          machine(root),
          installer(machine) {}
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~PosixInstallerTest() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Puts the product list under "installedProducts" next to any extra top-level keys and writes
    // the whole description through the machine, which is where the installer reads its answers.
    void Describe(nlohmann::json products, nlohmann::json extra = nlohmann::json::object()) {
        extra["installedProducts"] = std::move(products);
        machine.Write(extra);
    }

    fs::path root;
    hv_machine::Machine machine;
    posix_layer::PosixInstaller installer;
};

TEST_F(PosixInstallerTest, FindsTheProductAndItsProperties) {
    Describe({{{"upgradeCode", kUpgrade},
               {"productCode", kProduct},
               {"versionString", "2.1.0"},
               {"installLocation", "C:\\Program Files\\Halvorn\\HV Zivi Zadoduv\\"}}});

    // Upgrade codes compare as GUIDs, without regard to case.
    const auto product = installer.FirstRelatedProduct(u"{fa224fcd-9a28-4e74-82d2-704aba3acda1}");
    // ASSERT rather than EXPECT, because the next lines dereference the optional and would be
    // undefined on nullopt.
    ASSERT_EQ(product, u"{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(installer.ProductProperty(*product, u"VersionString"), u"2.1.0");
    EXPECT_EQ(installer.ProductProperty(*product, u"InstallLocation"),
              u"C:\\Program Files\\Halvorn\\HV Zivi Zadoduv\\");
}

// Separates absent from empty: the product has no "versionString" key, so that read gives nullopt,
// while an installLocation of "" reads back as an empty string.
TEST_F(PosixInstallerTest, AbsentPropertyFailsAndEmptyOneIsRead) {
    Describe({{{"upgradeCode", kUpgrade}, {"productCode", kProduct}, {"installLocation", ""}}});

    const std::u16string product = u"{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(installer.ProductProperty(product, u"VersionString"), std::nullopt);
    EXPECT_EQ(installer.ProductProperty(product, u"InstallLocation"), u"");
}

// Marks the length limit: a 259-character value is returned whole, and one of 260 characters gives
// nullopt instead of a cut value.
TEST_F(PosixInstallerTest, ValueTooLongForTheBufferFails) {
    Describe({{{"upgradeCode", kUpgrade},
               {"productCode", kProduct},
               {"versionString", std::string(259, 'v')},
               {"installLocation", std::string(260, 'x')}}});

    const std::u16string product = u"{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(installer.ProductProperty(product, u"VersionString"), std::u16string(259, u'v'));
    EXPECT_EQ(installer.ProductProperty(product, u"InstallLocation"), std::nullopt);
}

// The description holds the same text "0" as the query, yet nothing is found, so matching is by
// parsed GUID and not by string equality.
TEST_F(PosixInstallerTest, UpgradeCodeThatIsNoGuidFindsNothing) {
    Describe({{{"upgradeCode", "0"}, {"productCode", kProduct}}});

    EXPECT_EQ(installer.FirstRelatedProduct(u"0"), std::nullopt);
}

TEST_F(PosixInstallerTest, NoProductsOrAnotherUpgradeCodeFindsNothing) {
    // Nothing has been written to this fixture's root yet, and the lookup still returns nullopt
    // rather than failing.
    EXPECT_EQ(installer.FirstRelatedProduct(u"{FA224FCD-9A28-4E74-82D2-704ABA3ACDA1}"),
              std::nullopt);
    Describe(
        {{{"upgradeCode", "{4B3A14D3-F492-47C9-BDA3-B2A991388F1A}"}, {"productCode", kProduct}}});
    EXPECT_EQ(installer.FirstRelatedProduct(u"{FA224FCD-9A28-4E74-82D2-704ABA3ACDA1}"),
              std::nullopt);
}

// With no description the folder is "C:\Program Files"; a string value replaces it; a JSON null
// yields the empty string, not the default.
TEST_F(PosixInstallerTest, ProgramFilesFolderDefaultsAndCanBeDescribed) {
    EXPECT_EQ(installer.ProgramFilesFolder(), u"C:\\Program Files");
    Describe(nlohmann::json::array(), {{"programFilesFolder", "C:\\Program Files (x86)"}});
    EXPECT_EQ(installer.ProgramFilesFolder(), u"C:\\Program Files (x86)");
    Describe(nlohmann::json::array(), {{"programFilesFolder", nullptr}});
    EXPECT_EQ(installer.ProgramFilesFolder(), u"");
}

}  // namespace
