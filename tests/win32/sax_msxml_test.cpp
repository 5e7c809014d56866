// The SAX reader over MSXML and the UI language on Win32: the shipped translation file read
// through the system's reader, and the user's UI language as the locale manager takes it.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/locale_mgr_tmx.h"
#include "platform/platform.h"
#include "support/wine_path.h"
#include "win32/sax_reader_msxml.h"
#include "win32/ui_locale_win32.h"

namespace {

// The source tree's translation file, by its Unix path on the Z: drive.
std::u16string ShippedTranslationFile() {
    return test_support::WinePath(std::filesystem::path(HV_SOURCE_DIR) / "common" / "locale" /
                                  "HVVazozAdivu.tmx");
}

class MsxmlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        layer_.sax = &sax_;
        platform::Install(&layer_);
    }
    void TearDown() override {
        platform::Install(nullptr);
        CoUninitialize();
    }

    win32_layer::MsxmlSaxReaderFactory sax_;
    platform::Platform layer_;
};

TEST_F(MsxmlTest, ShippedFileGivesTheGermanTextsForGermany) {
    LocaleMgrTmx german(LocaleMgrTmx::ChooseCulture(u"de", u"DE"));
    german.LoadTranslationFile(ShippedTranslationFile());
    EXPECT_EQ(german.Text(u"TEMPERATURE_HOT_NOTIFICATION_lbl", u"My Drive"),
              u"My Drive wird zu hei\u00DF. Sorgen Sie f\u00FCr ausreichende Bel\u00FCftung.");
    EXPECT_EQ(german.Text(u"DRIVE_LOCK_NOTIFICATION_lbl", u"My Drive"),
              u"My Drive ist gesperrt. Entsperren Sie das Laufwerk, um auf die Dateien "
              u"zuzugreifen.");
}

TEST(UiLocaleWin32, GivesTheIsoCodesOfTheUserUiLanguage) {
    win32_layer::Win32UiLocale uiLocale;
    const platform::UiLocaleAnswer language =
        uiLocale.UserUiLocaleInfo(platform::UiLocaleField::Language);
    const platform::UiLocaleAnswer country =
        uiLocale.UserUiLocaleInfo(platform::UiLocaleField::Country);
    ASSERT_EQ(language.error, 0u);
    ASSERT_EQ(country.error, 0u);
    ASSERT_FALSE(language.value.empty());
    ASSERT_FALSE(country.value.empty());
    for (char16_t c : language.value) {
        EXPECT_TRUE(c >= u'a' && c <= u'z');
    }
    for (char16_t c : country.value) {
        EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
    }
}

}  // namespace
