#include "common/application_log.h"

#include <array>

#include "base/program_exception.h"
#include "base/text.h"
#include "common/directory_path.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace {

ApplicationLog* instance = nullptr;

// Windows cannot open a path of MAX_PATH (260) characters or more.
constexpr size_t kMaxPath = 260;

// The number in decimal, with leading zeros up to `width` digits.
std::u16string ZeroPadded(int value, size_t width) {
    std::u16string digits = text::Decimal(value);
    return digits.size() < width ? std::u16string(width - digits.size(), u'0') + digits : digits;
}

std::u16string TwoDigits(int value) {
    return ZeroPadded(value, 2);
}

// "%d-%b-%Y %I:%M:%S %p": 01-Jan-2015 12:05:09 AM.
std::u16string FormatTimestamp(const platform::LocalTime& time) {
    static constexpr std::array<std::u16string_view, 12> kMonths = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                                    u"May", u"Jun", u"Jul", u"Aug",
                                                                    u"Sep", u"Oct", u"Nov", u"Dec"};
    if (time.month < 1 || time.month > 12)
        return {};
    int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    std::u16string stamp;
    stamp.append(TwoDigits(time.day)).append(u"-").append(kMonths[time.month - 1]).append(u"-");
    stamp.append(ZeroPadded(time.year, 4)).append(u" ").append(TwoDigits(hour12)).append(u":");
    stamp.append(TwoDigits(time.minute)).append(u":").append(TwoDigits(time.second));
    stamp.append(time.hour < 12 ? u" AM" : u" PM");
    return stamp;
}

// The file is 8-bit text: one byte per character, CR LF line ends. Characters above U+00FF have
// no byte of their own and are written as '?', so an entry is never cut short.
std::string EncodeEntry(const std::u16string& entry) {
    std::u16string withLineEnds = text::Replaced(entry, u"\n", u"\r\n");
    return text::ToLatin1Lossy(withLineEnds);
}

}  // namespace

ApplicationLog::ApplicationLog(std::u16string folder, std::u16string fileName)
    : folder_(std::move(folder)), fileName_(std::move(fileName)) {}

void ApplicationLog::CreateInstance(const std::u16string& folder, const std::u16string& fileName) {
    if (instance != nullptr) {
        throw ProgramException::Named(u"ApplicationLog", u"CreateInstance",
                                      u"ApplicationLog already called.");
    }
    instance = new ApplicationLog(folder, fileName);
}

void ApplicationLog::DeleteInstance() {
    delete instance;
    instance = nullptr;
}

ApplicationLog& ApplicationLog::Instance() {
    if (instance == nullptr) {
        throw ProgramException::Named(u"ApplicationLog", u"Instance",
                                      u"CreateInstance must be called first.");
    }
    return *instance;
}

void ApplicationLog::Write(const std::u16string& message) {
    Instance().Append(message);
}

// The log is best effort: an entry that cannot be written (its folder cannot be made, its file
// cannot be opened or written) is dropped, so that no caller's logic depends on the disk.
void ApplicationLog::Append(const std::u16string& message) const {
    try {
        CreateDirectoryPath(folder_);
    } catch (const ProgramException&) {
        return;
    }
    std::u16string path = folder_ + u"\\" + fileName_;
    if (path.size() >= kMaxPath)
        return;
    std::u16string timestamp = FormatTimestamp(platform::Get().clock->Now());
    std::u16string entry = timestamp + u"> " + message + u"\n";
    // A file held open elsewhere costs the entry, silently.
    platform::Get().files->AppendExclusive(path, EncodeEntry(entry));
}
