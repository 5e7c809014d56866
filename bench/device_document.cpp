// The portal's documents as they go on the wire: the complete device.post body (1 and 16 volumes)
// and app.post body, envelope and UTF-8 included, beside nlohmann::json building the same document
// from the same record the usual way (one object, UTF-8 strings) and dumping it. Both ask the same
// volume questions of the same null file system, so only the rendering is timed.
//
// Detail: the device model alone (`DeviceDocument/`), beside the same nested-initializer-list
// nlohmann::json document earlier figures compared it with.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "bench/null_files.h"
#include "devices/device_record.h"
#include "devices/volume_probes.h"
#include "portal/portal_documents.h"
#include "support/fake_portal_platform.h"

namespace {

using test_support::AddVolumes;
using test_support::MakeDrive;
using test_support::MakeVolume;

// The volume questions both sides ask, answered by the null file system.
class NullVolumes {
  public:
    VolumeQuestions& Questions() { return questions_; }

  private:
    bench_support::NullFileSystem files_;
    FileSystemVolumeQuestions questions_{files_};
};

DeviceRecord DriveWithVolumes(int volumes) {
    DeviceRecord record = MakeDrive();
    for (int i = 0; i < volumes; ++i)
        AddVolumes(record, {MakeVolume(static_cast<char16_t>(u'E' + i))});
    return record;
}

// An installed app as the app scan reports it.
struct App {
    std::u16string appId = u"com.hvn.branded.videduder";
    std::u16string name = u"HV Videduder";
    std::u16string version = u"2.1.0";
    std::u16string command = u"C:\\Program Files\\HV\\Videduder\\Videduder.exe";
    std::u16string argument = u"-launch";
};

std::string Utf8(std::u16string_view s) {
    return text::ToUtf8(s);
}

template <typename Number>
Number Parsed(std::u16string_view digits) {
    const std::string ascii = Utf8(digits);
    Number number{};
    std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
    return number;
}

nlohmann::json Envelope(int priority, const char* type, nlohmann::json model) {
    nlohmann::json document;
    document["sourceId"] = "com.hvn.vazozadivu";
    document["priority"] = priority;
    document["notification"]["type"] = type;
    nlohmann::json item;
    item["model"] = std::move(model);
    document["notification"]["context"].push_back(std::move(item));
    return document;
}

nlohmann::json VolumeJson(const VolumeRecord& volume, VolumeQuestions& volumes) {
    nlohmann::json json;
    json["volumeName"] = Utf8(volume.volumeName);
    json["readOnly"] = volumes.IsReadOnly(volume.rootPath) ? "true" : "false";
    json["capacity"] = Parsed<uint64_t>(volume.capacity);
    json["spaceAvailable"] = Parsed<double>(volume.spaceAvailable);
    json["hasTimeMachineBackup"] = "false";
    json["openAction"]["_class"] = "com.hvn.smb.action.OpenLocation";
    json["openAction"]["url"] = Utf8(volume.rootPath);
    return json;
}

// The device.post body built the usual way: one object, members assigned, UTF-8 strings.
std::string DeviceBodyWithNlohmann(const DeviceRecord& record, VolumeQuestions& questions) {
    nlohmann::json model;
    model["_class"] = "com.hvn.portal.model.Device";
    model["deviceId"] = Utf8(record.deviceId);
    model["serial"] = Utf8(record.serial);
    model["type"] = Utf8(record.type);
    model["firmware"] = Utf8(record.firmware);
    model["capacity"] = Parsed<uint64_t>(record.capacity);
    nlohmann::json& volumes = model["volumes"] = nlohmann::json::array();
    for (const VolumeRecord& volume : record.volumes) {
        if (!record.locked && volume.capacity != u"0")
            volumes.push_back(VolumeJson(volume, questions));
    }
    model["name"] = Utf8(record.name);
    model["isLocked"] = !record.volumes.empty() && record.locked;
    model["hasPassword"] = record.passwordProtected;
    return Envelope(1, "com.hvn.portal.device.post", std::move(model)).dump();
}

// The app.post body built the usual way.
std::string AppBodyWithNlohmann(const App& app) {
    nlohmann::json model;
    model["_class"] = "com.hvn.portal.model.App";
    model["appId"] = Utf8(app.appId);
    model["version"] = Utf8(app.version);
    model["name"] = Utf8(app.name);
    model["statusMessage"] = "";
    model["openAction"]["_class"] = "com.hvn.smb.action.Command";
    model["openAction"]["command"] = "\"" + Utf8(app.command) + "\"";
    model["openAction"]["argument"] = Utf8(app.argument);
    return Envelope(3, "com.hvn.portal.app.post", std::move(model)).dump();
}

// The device model alone as earlier figures built it with nlohmann::json: nested initializer
// lists, UTF-16 converted per member.
std::string ModelWithNestedNlohmann(const DeviceRecord& record, VolumeQuestions& questions) {
    nlohmann::json volumes = nlohmann::json::array();
    for (const VolumeRecord& volume : record.volumes) {
        volumes.push_back(
            {{"volumeName", Utf8(volume.volumeName)},
             {"readOnly", questions.IsReadOnly(volume.rootPath) ? "true" : "false"},
             {"capacity", Parsed<uint64_t>(volume.capacity)},
             {"spaceAvailable", Parsed<double>(volume.spaceAvailable)},
             {"hasTimeMachineBackup", "false"},
             {"openAction",
              {{"_class", "com.hvn.smb.action.OpenLocation"}, {"url", Utf8(volume.rootPath)}}}});
    }
    nlohmann::json model = {{"_class", "com.hvn.portal.model.Device"},
                            {"deviceId", Utf8(record.deviceId)},
                            {"serial", Utf8(record.serial)},
                            {"type", Utf8(record.type)},
                            {"firmware", Utf8(record.firmware)},
                            {"capacity", Parsed<uint64_t>(record.capacity)},
                            {"volumes", std::move(volumes)},
                            {"name", Utf8(record.name)},
                            {"isLocked", record.locked},
                            {"hasPassword", record.passwordProtected}};
    return nlohmann::json{{"model", std::move(model)}}.dump();
}

// Each side's rendering is one function that is never inlined, so that bench/instructions.py can
// count its instructions under callgrind by its name. Ours renders into a buffer it reuses, as
// the portal client does; nlohmann::json's dump returns a new string.
[[gnu::noinline]] const std::string& RenderDeviceBodyOurs(std::string& body,
                                                          const DeviceRecord& record,
                                                          VolumeQuestions& volumes) {
    portal_documents::DeviceMessageBody(body, record, PortalMessageKind::DevicePost,
                                        {volumes, u""});
    return body;
}

[[gnu::noinline]] std::string RenderDeviceBodyNlohmann(const DeviceRecord& record,
                                                       VolumeQuestions& volumes) {
    return DeviceBodyWithNlohmann(record, volumes);
}

[[gnu::noinline]] const std::string& RenderAppBodyOurs(std::string& body, const App& app) {
    portal_documents::AppMessageBody(body,
                                     {app.appId, app.name, app.version, app.command, app.argument},
                                     PortalMessageKind::AppPost);
    return body;
}

[[gnu::noinline]] std::string RenderAppBodyNlohmann(const App& app) {
    return AppBodyWithNlohmann(app);
}

[[gnu::noinline]] const std::string& RenderModelOurs(std::string& model, const DeviceRecord& record,
                                                     VolumeQuestions& volumes) {
    model.clear();
    portal_documents::AppendDeviceModel(model, record, {volumes, u""});
    return model;
}

[[gnu::noinline]] std::string RenderModelNestedNlohmann(const DeviceRecord& record,
                                                        VolumeQuestions& volumes) {
    return ModelWithNestedNlohmann(record, volumes);
}

void DeviceBodyOurs(benchmark::State& state) {
    NullVolumes volumes;
    const DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    std::string body;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderDeviceBodyOurs(body, record, volumes.Questions()));
}

void DeviceBodyNlohmann(benchmark::State& state) {
    NullVolumes volumes;
    const DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderDeviceBodyNlohmann(record, volumes.Questions()));
}

void AppBodyOurs(benchmark::State& state) {
    const App app;
    std::string body;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderAppBodyOurs(body, app));
}

void AppBodyNlohmann(benchmark::State& state) {
    const App app;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderAppBodyNlohmann(app));
}

void ModelOurs(benchmark::State& state) {
    NullVolumes volumes;
    const DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    std::string model;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderModelOurs(model, record, volumes.Questions()));
}

void ModelNestedNlohmann(benchmark::State& state) {
    NullVolumes volumes;
    const DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderModelNestedNlohmann(record, volumes.Questions()));
}

BENCHMARK(DeviceBodyOurs)->Name("DeviceBody/Ours")->Arg(1)->Arg(16);
BENCHMARK(DeviceBodyNlohmann)->Name("DeviceBody/Nlohmann")->Arg(1)->Arg(16);
BENCHMARK(AppBodyOurs)->Name("AppBody/Ours");
BENCHMARK(AppBodyNlohmann)->Name("AppBody/Nlohmann");
BENCHMARK(ModelOurs)->Name("DeviceDocument/Ours")->Arg(1)->Arg(16);
BENCHMARK(ModelNestedNlohmann)->Name("DeviceDocument/Nlohmann")->Arg(1)->Arg(16);

}  // namespace
