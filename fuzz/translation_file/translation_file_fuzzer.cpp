// Translation-file bytes through the posix layer's SAX reader (expat) and the locale manager, for
// any of the cultures: a load either fills the table or fails with the parser's ProgramException,
// nothing else escapes, and every text looked up afterwards has its line breaks restored.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/program_exception.h"
#include "common/locale_mgr_tmx.h"
#include "fuzz/support/fuzz_require.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "posix/sax_reader_expat.h"

namespace {

// The file the reader parses, in a machine folder of this process's own.
class ScratchMachine {
  public:
    ScratchMachine()
        : folder_(std::filesystem::temp_directory_path() /
                  ("hv_fuzz_translation_" + std::to_string(getpid()))),
          machine_(
              (std::filesystem::create_directories(folder_ / "machine"), folder_ / "machine")) {
        hv_machine::Machine::SetCurrent(&machine_);
        layer_.sax = &factory_;
        platform::Install(&layer_);
        windowsPath_ = machine_.ToWindowsPath(File());
    }
    ~ScratchMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::u16string& Write(const std::string& bytes) {
        std::ofstream(File(), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return windowsPath_;
    }

  private:
    std::filesystem::path File() const { return folder_ / "HVVazozAdivu.tmx"; }

    std::filesystem::path folder_;
    hv_machine::Machine machine_;
    posix_layer::ExpatSaxReaderFactory factory_;
    platform::Platform layer_;
    std::u16string windowsPath_;
};

constexpr const char16_t* kLanguages[] = {u"en", u"de", u"el", u"pt", u"zh", u"cs", u"no", u"xx"};
constexpr const char16_t* kCountries[] = {u"US", u"DE", u"BR", u"HK", u"CZ", u"GB", u""};
constexpr const char16_t* kKeys[] = {
    u"RAID_BAD_NOTIFICATION_lbl", u"TEMPERATURE_HOT_NOTIFICATION_lbl",
    u"DRIVE_LOCK_NOTIFICATION_lbl", u"k", u"GENERIC_ERROR_UNKNOWN"};

bool HasEscapedLineBreak(const std::u16string& text) {
    return text.find(u"\\n") != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchMachine* machine = new ScratchMachine();  // lives as long as the process
    FuzzedDataProvider input(data, size);
    const LocaleMgrTmx::Culture culture = LocaleMgrTmx::ChooseCulture(
        input.PickValueInArray(kLanguages), input.PickValueInArray(kCountries));
    const std::u16string argument = input.ConsumeBool() ? u"My Drive" : u"%1$@\\n";
    const std::u16string& path = machine->Write(input.ConsumeRemainingBytesAsString());

    LocaleMgrTmx manager(culture);
    try {
        manager.LoadTranslationFile(path);
    } catch (const ProgramException& e) {
        FUZZ_REQUIRE(e.Message().rfind(u"XmlParser::ParseUrl:", 0) == 0);
        return 0;
    }
    for (const char16_t* key : kKeys) {
        const std::u16string text = manager.Text(key);
        FUZZ_REQUIRE(!HasEscapedLineBreak(text));
        if (text == key)
            continue;  // not in the file (or stored as its own key)
        manager.Text(key, argument);
    }
    return 0;
}
