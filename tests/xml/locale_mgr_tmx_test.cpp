/*
 * Tests the TMX-based locale manager against fakes of the UI locale, system, clock and file
 * system, with XML read through a SAX host that writes fixture documents and gives their Windows
 * paths. The static tables are checked first: UI language and country to culture name,
 * three-letter code and locale directory, and the executable path to the Locale folder and
 * translation file. Parameterized cases then load small documents built by Tmx, Body, Unit and
 * Variant and check which text each key ends up with. The remaining tests cover placeholder
 * filling, the singleton's CreateInstance, GetString and DeleteInstance with the log lines they
 * write, and the shipped translation file for every supported culture.
 */
#include "common/locale_mgr_tmx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/program_exception.h"
#include "base/text.h"
#include "common/application_log.h"
#include "platform/filesystem.h"
#include "platform/ui_locale.h"
#include "sax_test_platform.h"
#include "support/fake_clock.h"
#include "support/fake_filesystem.h"
#include "support/fake_system.h"
#include "support/fake_ui_locale.h"
#include "support/thrown_message.h"

namespace {

using test_support::MessageOf;
using text::U;

// The three labels every culture in the shipped file must translate.
const std::u16string kRaid = u"RAID_BAD_NOTIFICATION_lbl";
const std::u16string kHot = u"TEMPERATURE_HOT_NOTIFICATION_lbl";
const std::u16string kLock = u"DRIVE_LOCK_NOTIFICATION_lbl";

// A TMX document around the given units.
std::string Tmx(const std::string& body) {
    // Wraps a body in the XML declaration, the tmx root and a header with source language EN-US.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\">\n"
           "<header srclang=\"EN-US\" datatype=\"plaintext\"/>\n" +
           body + "</tmx>\n";
}
std::string Body(const std::string& units) {
    return "<body>\n" + units + "</body>\n";
}
// The key goes in the tuid attribute; Unit("K", Variant("EN-US", "Hello")) gives one unit with one
// EN-US text.
std::string Unit(const std::string& key, const std::string& variants) {
    return "<tu tuid=\"" + key + "\">" + variants + "</tu>\n";
}
std::string Variant(const std::string& language, const std::string& text) {
    return "<tuv xml:lang=\"" + language + "\"><seg>" + text + "</seg></tuv>";
}

using test_support::FakeUiLocale;

class LocaleMgrTmxTest : public ::testing::Test {
  protected:
    // Must equal the folder and file name given to ApplicationLog::CreateInstance, joined with a
    // backslash, since Log() reads this path from the fake file system.
    static constexpr char16_t kLogPath[] = u"C:\\Logs\\HVVazozAdivu.log";

    void SetUp() override {
        layer_.sax = host_.Factory();
        layer_.uiLocale = &uiLocale_;
        layer_.system = &system_;
        layer_.files = &files_;
        layer_.clock = &clock_;
        platform::Install(&layer_);
        ApplicationLog::CreateInstance(u"C:\\Logs", u"HVVazozAdivu.log");
        system_.moduleFileName = host_.WindowsPath(std::string("app/HVVazozAdivu.exe"));
    }
    void TearDown() override {
        // Both singletons go before the layer they use is uninstalled.
        LocaleMgrTmx::DeleteInstance();
        ApplicationLog::DeleteInstance();
        platform::Install(nullptr);
    }

    // Loads `document` for the culture of the UI language and country.
    std::unique_ptr<LocaleMgrTmx> Load(std::u16string_view language, std::u16string_view country,
                                       const std::string& document) {
        // Every call rewrites the same fixture file and returns a manager independent of the
        // singleton.
        auto manager =
            std::make_unique<LocaleMgrTmx>(LocaleMgrTmx::ChooseCulture(language, country));
        manager->LoadTranslationFile(host_.WriteFile("fixture.tmx", document));
        return manager;
    }
    std::u16string InstalledTranslationFile() {
        return host_.WindowsPath(std::string("app/Locale/HVVazozAdivu.tmx"));
    }
    void InstallTranslationFile(const std::string& document) {
        host_.WriteFile("app/Locale/HVVazozAdivu.tmx", document);
    }
    std::string Log() { return files_.Content(kLogPath); }

    xml_test::SaxHost host_;
    platform::Platform layer_;
    FakeUiLocale uiLocale_;
    test_support::FakeSystem system_;
    test_support::FakeClock clock_;
    test_support::FakeFileSystem files_;
};

TEST(LocaleCultureTable, MapsTheUiLanguageToCultureCodeAndDirectory) {
    struct Row {
        std::u16string language, country, culture, code, directory;
    };
    // Most countries fall back to the language's main culture (de-AT to DE-DE); Greek keeps its
    // own code ELL but gets the English culture, and pt-PT keeps POR with the Brazilian culture.
    const std::vector<Row> rows = {
        {u"cs", u"CZ", u"CS-CZ", u"CZE", u"cs_CZ"}, {u"hu", u"HU", u"HU-HU", u"HUN", u"hu_HU"},
        {u"ja", u"JP", u"JA-JP", u"JPN", u"ja_JP"}, {u"ko", u"KR", u"KO-KR", u"KOR", u"ko_KR"},
        {u"pl", u"PL", u"PL-PL", u"PLK", u"pl_PL"}, {u"ru", u"UA", u"RU-UA", u"RUS", u"ru_UA"},
        {u"tr", u"TR", u"TR-TR", u"TRK", u"tr_TR"}, {u"de", u"AT", u"DE-DE", u"DEU", u"de_DE"},
        {u"el", u"GR", u"EN-US", u"ELL", u"en_US"}, {u"es", u"MX", u"ES-ES", u"ESN", u"es_ES"},
        {u"fr", u"CA", u"FR-FR", u"FRA", u"fr_FR"}, {u"it", u"CH", u"IT-IT", u"ITA", u"it_IT"},
        {u"no", u"NO", u"NB-NO", u"NOR", u"nb_NO"}, {u"nb", u"NO", u"NB-NO", u"NOR", u"nb_NO"},
        {u"nn", u"NO", u"NB-NO", u"NOR", u"nb_NO"}, {u"nl", u"BE", u"NL-NL", u"NLD", u"nl_NL"},
        {u"pt", u"BR", u"PT-BR", u"PBR", u"pt_BR"}, {u"pt", u"PT", u"PT-BR", u"POR", u"pt_BR"},
        {u"sv", u"FI", u"SV-SE", u"SWE", u"sv_SE"}, {u"zh", u"TW", u"ZH-TW", u"CHT", u"zh_TW"},
        {u"zh", u"HK", u"ZH-TW", u"CHT", u"zh_TW"}, {u"zh", u"MO", u"ZH-TW", u"CHT", u"zh_TW"},
        {u"zh", u"SG", u"ZH-CN", u"CHS", u"zh_CN"}, {u"zh", u"CN", u"ZH-CN", u"CHS", u"zh_CN"},
        {u"en", u"GB", u"EN-US", u"ENG", u"en_US"}, {u"fi", u"FI", u"EN-US", u"ENG", u"en_US"},
        {u"DE", u"DE", u"EN-US", u"ENG", u"en_US"},  // Windows gives lower case: no match
        {u"", u"", u"EN-US", u"ENG", u"en_US"},
    };
    // One folder for every row; LocaleDirectory adds the culture's directory and ".lproj", so
    // de-AT gives "...\Locale\de_DE.lproj".
    const std::u16string folder =
        LocaleMgrTmx::LocaleFolder(u"C:\\Program Files\\Halvorn\\HVVazozAdivu.exe");
    for (const Row& row : rows) {
        SCOPED_TRACE(text::ToUtf8(row.language + u"-" + row.country));
        const LocaleMgrTmx::Culture culture =
            LocaleMgrTmx::ChooseCulture(row.language, row.country);
        EXPECT_EQ(culture.cultureName, row.culture);
        EXPECT_EQ(culture.threeLetterCode, row.code);
        EXPECT_EQ(LocaleMgrTmx::LocaleDirectory(folder, culture),
                  u"C:\\Program Files\\Halvorn\\Locale\\" + row.directory + u".lproj");
    }
}

TEST(LocaleFolder, IsBesideTheExecutableOrInTheCurrentDirectory) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\Program Files\\HV\\HVVazozAdivu.exe", u"C:\\Program Files\\HV\\Locale"},
        {u"C:\\HVVazozAdivu.exe", u"C:\\Locale"},
        {u"\\HVVazozAdivu.exe", u".\\Locale"},
        {u"HVVazozAdivu.exe", u".\\Locale"},
        {u"", u".\\Locale"},
    };
    // The folder is the text before the last backslash plus "\Locale"; when that text is empty, as
    // for "\x.exe", a bare name or an empty path, it becomes ".\Locale".
    for (const auto& [module, folder] : cases) {
        EXPECT_EQ(LocaleMgrTmx::LocaleFolder(module), folder) << text::ToUtf8(module);
    }
    // TranslationFile appends the translation file's name after a backslash.
    EXPECT_EQ(LocaleMgrTmx::TranslationFile(u"C:\\Locale"), u"C:\\Locale\\HVVazozAdivu.tmx");
}

struct TmxCase {
    const char* name;
    std::u16string language, country;
    std::string document;
    std::u16string key, expected;
    // Prints only the case name, so failure messages show it instead of the whole document.
    friend void PrintTo(const TmxCase& c, std::ostream* os) { *os << c.name; }
};

// The parameterized rules reuse the fixture's installed platform and SAX host.
class TmxRulesTest : public LocaleMgrTmxTest, public ::testing::WithParamInterface<TmxCase> {};

TEST_P(TmxRulesTest, StoresTheTextThatTheRulesSelect) {
    const TmxCase& c = GetParam();
    EXPECT_EQ(Load(c.language, c.country, c.document)->Text(c.key), c.expected);
}

// EN-US first, DE-DE second; reused by several cases below.
const std::string kEnglishThenGerman =
    Tmx(Body(Unit("K", Variant("EN-US", "Hello") + Variant("DE-DE", "Hallo"))));

// The cases together give the rule: in document order, each variant whose tag exactly equals EN-US
// or the chosen culture overwrites the key's text, unless its seg is empty. Only the first
// attribute of tu and tuv is read, trimmed of blanks; a tu without attributes keeps the previous
// key. A second body empties the table, and missing or differently cased keys return the key.
INSTANTIATE_TEST_SUITE_P(
    , TmxRulesTest,
    ::testing::Values(
        TmxCase{"CultureReplacesEnglish", u"de", u"DE", kEnglishThenGerman, u"K", u"Hallo"},
        TmxCase{"OtherCultureKeepsEnglish", u"fr", u"FR", kEnglishThenGerman, u"K", u"Hello"},
        TmxCase{"LaterVariantWins", u"de", u"DE",
                Tmx(Body(Unit("K", Variant("DE-DE", "Hallo") + Variant("EN-US", "Hello")))), u"K",
                u"Hello"},
        TmxCase{"LowerCaseTagIgnored", u"de", u"DE",
                Tmx(Body(Unit("K", Variant("EN-US", "Hello") + Variant("de-DE", "Hallo")))), u"K",
                u"Hello"},
        TmxCase{"LanguageMustBeFirstAttribute", u"de", u"DE",
                Tmx(Body(Unit("K", Variant("EN-US", "Hello") +
                                       "<tuv creationdate=\"20240101T000000Z\" "
                                       "xml:lang=\"DE-DE\"><seg>Hallo</seg></tuv>"))),
                u"K", u"Hello"},
        TmxCase{
            "BlanksAroundTagAndKeyTrimmed", u"de", u"DE",
            Tmx(Body("<tu tuid=\"  K  \"><tuv xml:lang=\" DE-DE \"><seg>Hallo</seg></tuv></tu>")),
            u"K", u"Hallo"},
        TmxCase{"KeyIsFirstAttributeWhateverItsName", u"en", u"US",
                Tmx(Body("<tu srclang=\"K\" tuid=\"L\">" + Variant("EN-US", "Hello") + "</tu>")),
                u"K", u"Hello"},
        TmxCase{"UnitWithoutAttributesKeepsPreviousKey", u"en", u"US",
                Tmx(Body(Unit("K", Variant("EN-US", "first")) + "<tu>" +
                         Variant("EN-US", "second") + "</tu>")),
                u"K", u"second"},
        TmxCase{"EmptySegKeepsEarlierText", u"de", u"DE",
                Tmx(Body(Unit("K", Variant("EN-US", "Hello") + Variant("DE-DE", "")))), u"K",
                u"Hello"},
        TmxCase{"SegTextUntrimmed", u"en", u"US", Tmx(Body(Unit("K", Variant("EN-US", "  a b  ")))),
                u"K", u"  a b  "},
        TmxCase{"GreekUiGetsEnglishNotGreek", u"el", u"GR",
                Tmx(Body(Unit("K", Variant("EN-US", "Hello") + Variant("EL-GR", "Geia")))), u"K",
                u"Hello"},
        TmxCase{"SecondBodyEmptiesTable", u"en", u"US",
                Tmx(Body(Unit("K", Variant("EN-US", "old"))) +
                    Body(Unit("L", Variant("EN-US", "new")))),
                u"K", u"K"},
        TmxCase{"KeysAreCaseSensitive", u"en", u"US", kEnglishThenGerman, u"k", u"k"},
        TmxCase{"MissingKeyIsTheKey", u"de", u"DE", kEnglishThenGerman, u"GENERIC_ERROR_UNKNOWN",
                u"GENERIC_ERROR_UNKNOWN"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LocaleMgrTmxTest, TextRestoresLineFeedsAndPutsTheArgumentInEveryPlaceholder) {
    const auto manager =
        Load(u"en", u"US", Tmx(Body(Unit("K", Variant("EN-US", "%1$@\\nis %1$@")))));
    // The two characters backslash and n in the stored text become a line feed even when no
    // argument is given.
    EXPECT_EQ(manager->Text(u"K"), u"%1$@\nis %1$@");
    EXPECT_EQ(manager->Text(u"K", u"E:"), u"E:\nis E:");
    EXPECT_EQ(manager->Text(u"K", u""), u"\nis ");
    // Inserted text is not scanned again, and a "\n" in the argument stays as it is.
    EXPECT_EQ(manager->Text(u"K", u"%1$@\\n"), u"%1$@\\n\nis %1$@\\n");
    // A missing key is returned as it is, and the argument is dropped.
    EXPECT_EQ(manager->Text(u"absent", u"E:"), u"absent");
}

TEST_F(LocaleMgrTmxTest, CreateInstanceLogsTheChoiceThenLoadsTheFile) {
    uiLocale_.language = u"de";
    uiLocale_.country = u"AT";
    InstallTranslationFile(kEnglishThenGerman);
    // The fake UI locale says de-AT, which selects DE-DE.
    LocaleMgrTmx::CreateInstance();

    ASSERT_TRUE(LocaleMgrTmx::Exists());
    EXPECT_EQ(LocaleMgrTmx::GetString(u"K"), u"Hallo");
    const std::u16string folder = host_.WindowsPath(std::string("app/Locale"));
    // The fake clock's fixed time as the log stamps it at the start of each line.
    const std::string stamp = "02-Jan-2024 03:04:05 AM> ";
    EXPECT_EQ(Log(), stamp + "Selected culture name     : DE-DE\r\n" + stamp +
                         "Selected 3-letter code    : DEU\r\n" + stamp +
                         "Selected locale directory : " + text::ToUtf8(folder) +
                         "\\de_DE.lproj\r\n" + stamp + "Selected locale TMX file  : " +
                         text::ToUtf8(folder) + "\\HVVazozAdivu.tmx\r\n");
}

TEST_F(LocaleMgrTmxTest, SecondCreateInstanceFailsAndKeepsTheFirst) {
    InstallTranslationFile(kEnglishThenGerman);
    LocaleMgrTmx::CreateInstance();
    EXPECT_EQ(MessageOf([] { LocaleMgrTmx::CreateInstance(); }),
              u"LocaleMgrTmx::CreateInstance:LocaleMgrTmx already called.");
    EXPECT_EQ(LocaleMgrTmx::GetString(u"K"), u"Hello");
}

TEST_F(LocaleMgrTmxTest, WithoutTranslationFileNoInstanceAndLookupsReturnTheKey) {
    EXPECT_EQ(MessageOf([] { LocaleMgrTmx::CreateInstance(); }),
              u"XmlParser::ParseUrl:Error processing file: " + InstalledTranslationFile());
    EXPECT_FALSE(LocaleMgrTmx::Exists());
    // The four choices are logged before the file is loaded, so the log has them even though
    // loading failed.
    EXPECT_NE(Log().find("Selected locale TMX file  : "), std::string::npos);
    EXPECT_EQ(LocaleMgrTmx::GetString(kLock), kLock);
    // Without an instance the key comes back unchanged, with or without an argument.
    EXPECT_EQ(LocaleMgrTmx::GetString(kLock, u"My Drive"), kLock);
}

TEST_F(LocaleMgrTmxTest, DeleteInstanceLeavesLookupsToTheKeys) {
    InstallTranslationFile(kEnglishThenGerman);
    LocaleMgrTmx::CreateInstance();
    LocaleMgrTmx::DeleteInstance();
    EXPECT_FALSE(LocaleMgrTmx::Exists());
    // After deletion lookups fall back to the key.
    EXPECT_EQ(LocaleMgrTmx::GetString(u"K"), u"K");
}

TEST_F(LocaleMgrTmxTest, UiLocaleQueryFailuresAreAssertionsOrEnglish) {
    InstallTranslationFile(kEnglishThenGerman);
    const std::pair<uint32_t, std::u16string> cases[] = {
        {122, u"Exception Assertion!\nFile = LocaleMgrTmx\nLine = 426"},
        {1004, u"Exception Assertion!\nFile = LocaleMgrTmx\nLine = 427"},
        {87, u"Exception Assertion!\nFile = LocaleMgrTmx\nLine = 428"},
    };
    uiLocale_.language = u"de";
    for (const auto& [error, message] : cases) {
        uiLocale_.languageError = error;
        // Each of these three language-query errors ends CreateInstance with its own assertion
        // message and no instance.
        EXPECT_EQ(MessageOf([] { LocaleMgrTmx::CreateInstance(); }), message);
        EXPECT_FALSE(LocaleMgrTmx::Exists());
    }
    // The query fails before anything is logged.
    EXPECT_TRUE(Log().empty()) << "nothing logged before the culture is known";

    uiLocale_.languageError = 1;  // any other failure leaves the code empty: English
    LocaleMgrTmx::CreateInstance();
    EXPECT_EQ(LocaleMgrTmx::GetString(u"K"), u"Hello");
}

// The shipped translation file, as the build copies it beside the executable.
std::filesystem::path ShippedTranslationFile() {
    // The file in the source tree, which the build copies beside the executable.
    return std::filesystem::path(HV_SOURCE_DIR) / "common" / "locale" / "HVVazozAdivu.tmx";
}

TEST_F(LocaleMgrTmxTest, ShippedFileHasEveryLabelForEveryCulture) {
    const std::pair<std::u16string, std::u16string> uiLocales[] = {
        {u"en", u"US"}, {u"cs", u"CZ"}, {u"hu", u"HU"}, {u"ja", u"JP"}, {u"ko", u"KR"},
        {u"pl", u"PL"}, {u"ru", u"RU"}, {u"tr", u"TR"}, {u"de", u"DE"}, {u"el", u"GR"},
        {u"es", u"ES"}, {u"fr", u"FR"}, {u"it", u"IT"}, {u"nb", u"NO"}, {u"nl", u"NL"},
        {u"pt", u"BR"}, {u"sv", u"SE"}, {u"zh", u"TW"}, {u"zh", u"CN"}};
    const std::u16string path = host_.WindowsPath(ShippedTranslationFile());
    LocaleMgrTmx english(LocaleMgrTmx::ChooseCulture(u"en", u"US"));
    // English texts to compare each culture against.
    english.LoadTranslationFile(path);

    for (const auto& [language, country] : uiLocales) {
        LocaleMgrTmx manager(LocaleMgrTmx::ChooseCulture(language, country));
        SCOPED_TRACE(text::ToUtf8(manager.SelectedCulture().cultureName));
        manager.LoadTranslationFile(path);
        // el-GR maps to EN-US, so Greek must match English exactly.
        const bool translated = manager.SelectedCulture().cultureName != u"EN-US";
        for (const std::u16string& key : {kRaid, kHot, kLock}) {
            std::u16string label = manager.Text(key);
            EXPECT_NE(label, key);
            // Replacing the placeholder with itself leaves the label unchanged, and the count it
            // returns must be one.
            EXPECT_EQ(text::ReplaceAll(label, u"%1$@", u"%1$@"), 1u) << "one placeholder";
            EXPECT_EQ(label.find_first_of(u"\"\\"), std::u16string::npos)
                << "the portal's JSON takes the text as it is";
            // A label differs from English exactly when the culture is not EN-US.
            EXPECT_EQ(translated, label != english.Text(key));
        }
    }
}

}  // namespace
