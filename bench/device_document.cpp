// Rendering one drive's document for the portal, with 1 and 16 volumes, beside nlohmann::json
// building and dumping the same data from the same record. The volume probes are answered by a
// null file system, so only the rendering is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/null_files.h"
#include "common/text.h"
#include "devices/device_record.h"
#include "devices/volume_probes.h"
#include "platform/platform.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"
#include "support/fake_system.h"

namespace {

using test_support::AddVolumes;
using test_support::MakeDrive;
using test_support::MakeVolume;

// The platform a PortalClient renders with: the null files and a system that names the user.
class RenderingPlatform {
  public:
    RenderingPlatform() {
        layer_.files = &files_;
        layer_.system = &system_;
        platform::Install(&layer_);
    }
    ~RenderingPlatform() { platform::Install(nullptr); }
    RenderingPlatform(const RenderingPlatform&) = delete;
    RenderingPlatform& operator=(const RenderingPlatform&) = delete;

  private:
    bench_support::NullFileSystem files_;
    test_support::FakeSystem system_;
    platform::Platform layer_;
};

DeviceRecord DriveWithVolumes(int volumes) {
    DeviceRecord record = MakeDrive();
    for (int i = 0; i < volumes; ++i)
        AddVolumes(record, {MakeVolume(static_cast<char16_t>(u'E' + i))});
    return record;
}

uint64_t Number(const std::u16string& digits) {
    return std::stoull(text::ToUtf8(digits));
}

// The same document as the agent's device model, built as a JSON value and dumped.
std::string DumpWithNlohmann(const DeviceRecord& record) {
    nlohmann::json volumes = nlohmann::json::array();
    for (const VolumeRecord& volume : record.volumes) {
        const bool readOnly =
            IsReadOnlyVolume(volume.rootPath) || IsWriteProtectedByProbe(volume.rootPath);
        volumes.push_back({{"volumeName", text::ToUtf8(volume.volumeName)},
                           {"readOnly", readOnly ? "true" : "false"},
                           {"capacity", Number(volume.capacity)},
                           {"spaceAvailable", std::stod(text::ToUtf8(volume.spaceAvailable))},
                           {"hasTimeMachineBackup", "false"},
                           {"openAction",
                            {{"_class", "com.hvn.smb.action.OpenLocation"},
                             {"url", text::ToUtf8(volume.rootPath)}}}});
    }
    nlohmann::json model = {{"_class", "com.hvn.portal.model.Device"},
                            {"deviceId", text::ToUtf8(record.deviceId)},
                            {"serial", text::ToUtf8(record.serial)},
                            {"type", text::ToUtf8(record.type)},
                            {"firmware", text::ToUtf8(record.firmware)},
                            {"capacity", Number(record.capacity)},
                            {"volumes", std::move(volumes)},
                            {"name", text::ToUtf8(record.name)},
                            {"isLocked", record.locked},
                            {"hasPassword", record.passwordProtected}};
    return nlohmann::json{{"model", std::move(model)}}.dump();
}

void Ours(benchmark::State& state) {
    RenderingPlatform platform;
    PortalClient client;
    DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::u16string document = client.BuildDeviceModel(record);
        benchmark::DoNotOptimize(document);
    }
}

void Nlohmann(benchmark::State& state) {
    RenderingPlatform platform;
    const DeviceRecord record = DriveWithVolumes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string document = DumpWithNlohmann(record);
        benchmark::DoNotOptimize(document);
    }
}

BENCHMARK(Ours)->Name("DeviceDocument/Ours")->Arg(1)->Arg(16);
BENCHMARK(Nlohmann)->Name("DeviceDocument/Nlohmann")->Arg(1)->Arg(16);

}  // namespace
