// Every document the agent sends, rendered from hostile drive, installer and notification texts
// (any UTF-16 with lone surrogates, quotes, backslashes, control characters, placeholder texts):
// each request is framed exactly (its Content-Length is the body's byte count), each body is
// valid JSON to an independent reader (nlohmann::json, strict UTF-8), and each text comes back
// from it as it went in (a lone surrogate, which UTF-8 cannot carry, as U+FFFD).
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_require.h"
#include "portal/json_template.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"

namespace {

using nlohmann::json;

// Each of the five requests must start with exactly these bytes, up to the Content-Length value;
// ParseRequest compares this prefix and then reads the number that follows it.
constexpr std::string_view kRequestHead =
    "POST /smb/notification HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
    "Content-Type: application/json\r\nContent-Length: ";

// ---- Hostile texts ----

constexpr const char16_t* kPieces[] = {u"\"",
                                       u"\\",
                                       u"\\\\",
                                       u"\\\"",
                                       u"\\u",
                                       u"\\u00",
                                       u"\\ud800",
                                       u"\\udc00x",
                                       u"\\ud83d\\ude00",
                                       u"\\n",
                                       u"\\x",
                                       u"%deviceName@",
                                       u"%deviceLocked@",
                                       u"%deviceOpenAction@",
                                       u"%context@",
                                       u"%priority@",
                                       u"%volumeName@",
                                       u"%url@",
                                       u"%command@",
                                       u"%argument@",
                                       u"%uuid@",
                                       u"%message@",
                                       u"%action@",
                                       u"%appName@",
                                       u"%1$@",
                                       u"%",
                                       u"@",
                                       u"\n",
                                       u"\r\n",
                                       u"\t",
                                       u"\x01",
                                       u"\x1f",
                                       u"\x7f",
                                       u"é",
                                       u"€",
                                       u"😀",
                                       u"\xFEFF",
                                       u"\xFFFF",
                                       u"{",
                                       u"}",
                                       u"]",
                                       u"\",\"x\": \"",
                                       u"E:\\\\",
                                       u"C:\\\\Program Files\\\\x.exe",
                                       u"0",
                                       u"-1.5e3",
                                       u"1e999",
                                       u"NaN",
                                       u"true",
                                       u"null"};

// Joins 0 to 12 random pieces, so the empty text is one of the results.
std::u16string ConsumeHostileText(FuzzedDataProvider& input) {
    std::u16string text;
    const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 12);
    // FuzzedDataProvider returns zeros once the input is used up, so without the byte check an
    // exhausted input would keep adding NUL units, each taken as case 0 with the value 0.
    for (size_t i = 0; i < pieces && input.remaining_bytes() > 0; ++i) {
        switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0:
                text += input.ConsumeIntegral<char16_t>();
                break;
            // Any unit from D800 to DFFF, high or low; two picks in a row can form a valid pair by
            // chance.
            case 1:  // a lone half of a pair
                text += static_cast<char16_t>(input.ConsumeIntegralInRange(0xD800, 0xDFFF));
                break;
            case 2:
                text += static_cast<char16_t>(input.ConsumeIntegralInRange(0x20, 0x7E));
                break;
            // Cases 3 and 4 both land here, so a listed piece is picked twice as often as any
            // other single case.
            default:
                text += input.PickValueInArray(kPieces);
        }
    }
    return text;
}

// A size as the poll writes it, or any text at all.
std::u16string ConsumeNumberText(FuzzedDataProvider& input) {
    // Half the time the text is the decimal form of any uint64, from "0" to
    // "18446744073709551615".
    if (input.ConsumeBool()) {
        const std::string digits = std::to_string(input.ConsumeIntegral<uint64_t>());
        // The digits are ASCII, so widening them one byte at a time is exact.
        return std::u16string(digits.begin(), digits.end());
    }
    return ConsumeHostileText(input);
}

// ---- An independent view of the texts ----

// UTF-16 to UTF-8 as a JSON reader sees it: pairs joined, a lone surrogate as U+FFFD.
std::string Utf8(std::u16string_view text) {
    // Encodes each code point in 1 to 4 bytes. For example, U+20AC gives E2 82 AC: 0x20AC >> 12 =
    // 2, (0x20AC >> 6) & 0x3F = 2, and 0x20AC & 0x3F = 0x2C.
    std::string out;
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A high unit followed by a low one makes one code point. For example, D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i skips the low unit.
            put(0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(c);
        }
    }
    return out;
}

// The value of a number text as a double; nullopt when a double cannot hold it.
std::optional<double> DoubleOf(std::u16string_view text) {
    // This is reached only after IsJsonNumber has accepted the text.
    const std::string ascii(text.begin(), text.end());
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // An out-of-range value fails as well as a partial parse. For example, "1e999" gives
    // result_out_of_range and so nullopt, while "-1.5e3" gives -1500.
    if (error != std::errc() || end != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

// A size field: a bare number when the text is a JSON number a double holds, else the text as a
// string.
void CheckNumberField(const json& value, std::u16string_view text) {
    // The renderer may emit a bare number only if JSON accepts the text and a double holds it.
    // "1e999" therefore has to come back as the string "1e999", and "-1.5e3" as the number -1500.
    const std::optional<double> number =
        json_template::IsJsonNumber(text) ? DoubleOf(text) : std::nullopt;
    if (number)
        FUZZ_REQUIRE(value.is_number() && value.get<double>() == *number);
    else
        FUZZ_REQUIRE(value.is_string() && value.get<std::string>() == Utf8(text));
}

// The member must be present and a string, and its bytes must equal the UTF-8 view exactly, so a
// lone surrogate has to arrive as U+FFFD.
void CheckText(const json& object, const char* member, std::u16string_view text) {
    FUZZ_REQUIRE(object.contains(member) && object[member].is_string() &&
                 object[member].get<std::string>() == Utf8(text));
}

// Exact framing, a body that parses, and the envelope around its context list.
json ParseRequest(const std::string& request, std::string_view kind) {
    // A request shorter than the head compares unequal here, so it fails rather than reading past
    // its end.
    FUZZ_REQUIRE(request.compare(0, kRequestHead.size(), kRequestHead) == 0);
    // The search starts after the head, so everything up to the first blank line counts as the
    // length. An extra header after Content-Length would put letters into it and fail the digits
    // check.
    const size_t lengthEnd = request.find("\r\n\r\n", kRequestHead.size());
    FUZZ_REQUIRE(lengthEnd != std::string::npos);
    const std::string length = request.substr(kRequestHead.size(), lengthEnd - kRequestHead.size());
    const std::string body = request.substr(lengthEnd + 4);
    FUZZ_REQUIRE(!length.empty() && length.find_first_not_of("0123456789") == std::string::npos);
    // Comparing against to_string also rejects leading zeros and any trailing bytes. For example,
    // a 57-byte body needs "57", and "057" fails.
    FUZZ_REQUIRE(length == std::to_string(body.size()));

    // With exceptions off, a parse failure yields a discarded value instead of throwing, and the
    // body is printed before the requirement fails.
    json document = json::parse(body, nullptr, false);
    if (document.is_discarded())
        std::fprintf(stderr, "not JSON: %s\n", body.c_str());
    FUZZ_REQUIRE(!document.is_discarded());
    // On a non-const object, a missing member reads as null, so an absent field fails the
    // comparison.
    FUZZ_REQUIRE(document["sourceId"] == "com.hvn.vazozadivu");
    FUZZ_REQUIRE(document["priority"].is_number());
    FUZZ_REQUIRE(document["notification"]["type"] == "com.hvn.portal." + std::string(kind));
    FUZZ_REQUIRE(document["notification"]["context"].is_array());
    return document;
}

// ---- Records ----

DeviceRecord ConsumeRecord(FuzzedDataProvider& input) {
    DeviceRecord record;
    record.locked = input.ConsumeIntegralInRange(0, 1);
    record.passwordProtected = input.ConsumeIntegralInRange(0, 1);
    // Type and serial are consumed first so that the deviceId can, half the time, be built from
    // them as type_serial.
    record.type = ConsumeHostileText(input);
    record.serial = ConsumeHostileText(input);
    record.deviceId =
        input.ConsumeBool() ? record.type + u"_" + record.serial : ConsumeHostileText(input);
    record.name = ConsumeHostileText(input);
    record.firmware = ConsumeHostileText(input);
    record.capacity = ConsumeNumberText(input);
    // Up to kMaxVolumes volumes, the same bound the poll's snapshot keeps.
    record.volumes.resize(input.ConsumeIntegralInRange<size_t>(0, DeviceRecord::kMaxVolumes));
    for (VolumeRecord& volume : record.volumes) {
        const char16_t letter = static_cast<char16_t>(u'A' + input.ConsumeIntegralInRange(0, 25));
        volume.rootPath = input.ConsumeIntegralInRange(0, 7) == 0 ? ConsumeHostileText(input)
                                                                  : letter + std::u16string(u":\\");
        volume.volumeName = ConsumeHostileText(input);
        // One volume in four has capacity "0", which the device model leaves out.
        volume.capacity = input.ConsumeIntegralInRange(0, 3) == 0 ? u"0" : ConsumeNumberText(input);
        volume.spaceAvailable = ConsumeNumberText(input);
    }
    if (!record.volumes.empty() && input.ConsumeBool())
        record.volumes[0].rootPath = u"E:\\";
    return record;
}

// What the documents are made from besides the records: the unlock tool at E:\, a CD-ROM at E:,
// the Zivi Zadoduv app reported with a path.
struct Setting {
    // The fake platform the client renders and sends through; its pipe collects the request bytes
    // that the checks read.
    test_support::FakePortalPlatform host;
    std::u16string appPath;  // empty: the app is not reported with a path

    // Adds quotes around the path and escapes nothing inside it. The quotes are part of the
    // decoded text the checks expect.
    std::u16string Quoted(std::u16string_view path) const {
        return u"\"" + std::u16string(path) + u"\"";
    }
    // The tool's name is appended directly to rootPath. The only file the setting ever adds is the
    // tool at E:\, so only a root whose joined path names that file matches.
    bool UnlockToolAt(const VolumeRecord& volume) {
        return host.files.HasFile(volume.rootPath + u"HV Unlocker.exe");
    }
    bool IsCdRom(const VolumeRecord& volume) {
        // Only the first unit of rootPath counts. A hostile root such as "Eq" is asked about as
        // "E:\", and an empty one as ":\".
        return host.files.DriveType(volume.rootPath.substr(0, 1) + u":\\") == platform::kDriveCdRom;
    }
};

// The drive as the portal is shown it: an unlocked drive whose only volume is its CD-ROM has none.
DeviceRecord AsShown(DeviceRecord record, Setting& setting) {
    // This is the same rule as DriveAsShown. It is applied only to the refresh's records; the post
    // is expected to show the record as built.
    if (record.volumes.size() == 1 && !record.locked && setting.IsCdRom(record.volumes[0]))
        record.volumes.clear();
    return record;
}

void CheckDeviceModel(const json& model, const DeviceRecord& record, Setting& setting) {
    CheckText(model, "deviceId", record.deviceId);
    CheckText(model, "serial", record.serial);
    CheckText(model, "type", record.type);
    CheckText(model, "firmware", record.firmware);
    CheckText(model, "name", record.name);
    CheckNumberField(model["capacity"], record.capacity);
    FUZZ_REQUIRE(model["hasPassword"] == record.passwordProtected);
    // A locked record with no volumes is shown as unlocked.
    const bool locked = record.locked && !record.volumes.empty();
    FUZZ_REQUIRE(model["isLocked"] == locked);

    std::vector<const VolumeRecord*> shown;
    // A locked drive shows no volumes. An unlocked one shows, in their order, every volume whose
    // capacity text is not exactly "0".
    for (const VolumeRecord& volume : record.volumes) {
        if (!record.locked && volume.capacity != u"0")
            shown.push_back(&volume);
    }
    const json& volumes = model["volumes"];
    FUZZ_REQUIRE(volumes.is_array() && volumes.size() == shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const json& volume = volumes[i];
        CheckText(volume, "volumeName", shown[i]->volumeName);
        CheckNumberField(volume["capacity"], shown[i]->capacity);
        CheckNumberField(volume["spaceAvailable"], shown[i]->spaceAvailable);
        // The open URL is the rootPath text unchanged, hostile or not.
        CheckText(volume["openAction"], "url", shown[i]->rootPath);
    }

    // A locked drive opens with the app, or the unlock tool at its first volume's root.
    const bool opens = locked && setting.UnlockToolAt(record.volumes[0]);
    FUZZ_REQUIRE(model.contains("openAction") == opens);
    if (opens) {
        // The command is the reported app's path if there is one, else the tool's path, quoted
        // either way.
        const std::u16string tool = record.volumes[0].rootPath + u"HV Unlocker.exe";
        CheckText(model["openAction"], "command",
                  setting.Quoted(setting.appPath.empty() ? tool : setting.appPath));
        // The whole argument is one quoted text, with the deviceId inside it unescaped.
        CheckText(model["openAction"], "argument",
                  u"\"-deviceId " + record.deviceId + u" -function DriveLocked\"");
    }
}

// The program a notification's action starts.
std::u16string NotificationProgram(const DeviceRecord& record, Setting& setting) {
    // The reported app wins whether or not the drive is locked; the tool comes only after it, and
    // the fixed name is the last fallback.
    if (!setting.appPath.empty())
        return setting.appPath;
    if (record.locked && !record.volumes.empty() && setting.UnlockToolAt(record.volumes[0]))
        return record.volumes[0].rootPath + u"HV Unlocker.exe";
    return u"HV Zivi Zadoduv";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Setting setting;
    AppReconciler apps;
    PortalClient client{&apps};
    // The reported path and setting.appPath get the same text, so renderer and checks agree on
    // which command is expected.
    if (input.ConsumeBool()) {  // the Zivi Zadoduv app, installed with a path
        apps.apps[kZiviZadoduvRow].reported = true;
        apps.apps[kZiviZadoduvRow].exePath = setting.appPath = ConsumeHostileText(input);
    }
    // Each of these settings is drawn independently, half the time.
    if (input.ConsumeBool())
        setting.host.files.AddFile(u"E:\\HV Unlocker.exe");
    if (input.ConsumeBool())
        setting.host.files.AddVolume(u'E').driveType = platform::kDriveCdRom;

    const DeviceRecord record = ConsumeRecord(input);
    // The second record appears only in the refresh.
    const DeviceRecord second = ConsumeRecord(input);
    const std::u16string message = ConsumeHostileText(input);
    const std::u16string uuid = ConsumeHostileText(input);
    // In order: app id, name, version, open command and its argument.
    const std::u16string appTexts[] = {ConsumeHostileText(input), ConsumeHostileText(input),
                                       ConsumeHostileText(input), ConsumeHostileText(input),
                                       ConsumeHostileText(input)};
    const auto notification =
        static_cast<DriveNotificationKind>(input.ConsumeIntegralInRange(0, 2));
    constexpr const char16_t* kNotificationNames[] = {u"RAIDBad", u"TemperatureHot",
                                                      u"DriveLocked"};
    // The names are indexed by the kind's value, so their order must follow the enum's.
    const std::u16string notificationName = kNotificationNames[static_cast<int>(notification)];

    // The refresh is handed copies, and the checks below compare against record and second as they
    // were consumed.
    DeviceRecord first = record;
    DeviceRecord refreshed = second;
    // The requests are kept in call order, which fixes the index each check reads.
    client.SendDeviceMessage(record, PortalMessageKind::DevicePost);
    client.SendDeviceRefresh({first, refreshed});
    client.SendDeviceInformation(record, notification, message);
    client.DeleteNotification(uuid);
    client.SendAppMessage(appTexts[0], appTexts[1], appTexts[2], appTexts[3], appTexts[4],
                          PortalMessageKind::AppPost);

    const std::vector<std::string>& requests = setting.host.pipe.requests;
    // Exactly one request per call, none dropped or split.
    FUZZ_REQUIRE(requests.size() == 5);

    json post = ParseRequest(requests[0], "device.post");
    FUZZ_REQUIRE(post["notification"]["context"].size() == 1);
    CheckDeviceModel(post["notification"]["context"][0]["model"], record, setting);

    json refresh = ParseRequest(requests[1], "device.refresh");
    FUZZ_REQUIRE(refresh["notification"]["context"].size() == 2);
    // The refresh expects each drive as shown, which differs from the post when an unlocked
    // drive's only volume is the CD-ROM at E:.
    CheckDeviceModel(refresh["notification"]["context"][0]["model"], AsShown(record, setting),
                     setting);
    CheckDeviceModel(refresh["notification"]["context"][1]["model"], AsShown(second, setting),
                     setting);

    json information = ParseRequest(requests[2], "device.information");
    const json& item = information["notification"]["context"][0]["model"];
    // For example, a deviceId "D1" with DriveLocked gives the uuid "D1_DriveLocked".
    CheckText(item, "uuid", record.deviceId + u"_" + notificationName);
    CheckText(item, "ownerDeviceId", record.deviceId);
    CheckText(item, "message", message);
    // Only a temperature notification carries no action.
    FUZZ_REQUIRE(item.contains("action") ==
                 (notification != DriveNotificationKind::TemperatureHot));
    if (item.contains("action")) {
        CheckText(item["action"], "command", setting.Quoted(NotificationProgram(record, setting)));
        // Unlike the device model, this argument is not wrapped in quotes, for example "-deviceId
        // D1 -function RAIDBad".
        CheckText(item["action"], "argument",
                  u"-deviceId " + record.deviceId + u" -function " + notificationName);
    }

    json deletion = ParseRequest(requests[3], "notification.delete");
    // The deletion carries the uuid text unchanged.
    CheckText(deletion["notification"]["context"][0]["model"], "uuid", uuid);

    json app = ParseRequest(requests[4], "app.post");
    const json& appModel = app["notification"]["context"][0]["model"];
    CheckText(appModel, "appId", appTexts[0]);
    CheckText(appModel, "name", appTexts[1]);
    CheckText(appModel, "version", appTexts[2]);
    // The app post's status message is always empty.
    CheckText(appModel, "statusMessage", u"");
    // An open action appears only for a non-empty command; its argument may be empty.
    FUZZ_REQUIRE(appModel.contains("openAction") == !appTexts[3].empty());
    if (appModel.contains("openAction")) {
        CheckText(appModel["openAction"], "command", setting.Quoted(appTexts[3]));
        CheckText(appModel["openAction"], "argument", appTexts[4]);
    }
    return 0;
}
