// The device poll against a drive service driven by the fuzz input: any call may fail, the list
// may hold drives, numbers, null objects and objects that are no drive, letters may be anything
// and more than a drive can have, arrays any shape, serials shared by set members, passwords of
// any length. The snapshot holds at most 64 volumes per record, each volume's texts in the form
// the portal's documents need, and every reference the service handed out comes back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_poll.h"
#include "common/application_log.h"
#include "fuzz/support/fuzz_credential_store.h"
#include "fuzz/support/fuzz_drive.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "portal/json_template.h"
#include "support/fake_clock.h"
#include "support/fake_drive_service.h"
#include "support/fake_filesystem.h"

namespace {

// Volume sizes from the fuzz input; a failed call now and then.
class FuzzFiles : public test_support::FakeFileSystem {
  public:
    explicit FuzzFiles(FuzzedDataProvider& input) : input_(input) {}
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view) override {
        if (input_.ConsumeIntegralInRange(0, 7) == 0)
            return std::nullopt;
        platform::DiskSpace space;
        space.totalBytes = input_.ConsumeIntegral<uint64_t>();
        space.totalFreeBytes = input_.ConsumeIntegral<uint64_t>();
        return space;
    }

  private:
    FuzzedDataProvider& input_;
};

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

void CheckVolume(const VolumeRecord& volume) {
    FUZZ_REQUIRE(volume.rootPath.size() == 3 && IsLetter(volume.rootPath[0]) &&
                 volume.rootPath.substr(1) == u":\\");
    FUZZ_REQUIRE(json_template::IsJsonNumber(volume.capacity));
    FUZZ_REQUIRE(json_template::IsJsonNumber(volume.spaceAvailable));
}

void CheckSnapshot(const std::vector<DeviceRecord>& snapshot) {
    for (const DeviceRecord& record : snapshot) {
        FUZZ_REQUIRE(record.volumes.size() <= DeviceRecord::kMaxVolumes);
        FUZZ_REQUIRE(json_template::IsJsonNumber(record.capacity));
        for (const VolumeRecord& volume : record.volumes)
            CheckVolume(volume);
    }
}

// The service's list: drives as automation or plain interfaces, null objects, numbers and objects
// that are no drive, in any order.
void FillList(FuzzedDataProvider& input, test_support::FakeDriveService& service,
              std::vector<std::unique_ptr<fuzz_support::FuzzDrive>>& drives,
              test_support::PlainObject& notADrive) {
    test_support::FakeCollection& collection = service.collection;
    const size_t items = input.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < items; ++i) {
        switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0:
                collection.Add(nullptr);
                break;
            case 1:
                collection.Add(nullptr, VT_I4);
                break;
            case 2:
                collection.Add(&notADrive, VT_UNKNOWN);
                break;
            default:
                drives.push_back(std::make_unique<fuzz_support::FuzzDrive>(input));
                collection.Add(drives.back().get(), input.ConsumeBool() ? VT_DISPATCH : VT_UNKNOWN);
        }
    }
    if (input.ConsumeIntegralInRange(0, 15) == 0)
        service.getDevicesResult = E_FAIL;
    collection.countFails = input.ConsumeIntegralInRange(0, 15) == 0;
    if (input.ConsumeIntegralInRange(0, 7) == 0)
        collection.countOverride = input.ConsumeIntegral<LONG>();
    collection.enumeratorFails = input.ConsumeIntegralInRange(0, 15) == 0;
    collection.enumeratorIsPlain = input.ConsumeIntegralInRange(0, 15) == 0;
    if (input.ConsumeIntegralInRange(0, 7) == 0)
        collection.enumerator.failAfter = input.ConsumeIntegralInRange<size_t>(0, items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    test_support::FakeDriveService service;
    test_support::PlainObject notADrive;
    std::vector<std::unique_ptr<fuzz_support::FuzzDrive>> drives;
    FillList(input, service, drives, notADrive);

    FuzzFiles files(input);
    fuzz_support::FuzzCredentialStore store(input);
    test_support::FakeClock clock;
    platform::Platform layer;
    layer.files = &files;
    layer.credentials = &store;
    layer.clock = &clock;
    platform::Install(&layer);
    ApplicationLog::CreateInstance(u"C:\\ProgramData\\Logs", u"HVVazozAdivu.log");

    const std::optional<std::vector<DeviceRecord>> snapshot = ReadDriveService(service);
    if (snapshot)
        CheckSnapshot(*snapshot);
    ApplicationLog::DeleteInstance();
    platform::Install(nullptr);

    FUZZ_REQUIRE(snapshot.has_value() == SUCCEEDED(service.getDevicesResult));
    FUZZ_REQUIRE(service.references == 1 && service.collection.references == 1);
    FUZZ_REQUIRE(service.collection.enumerator.references == 1);
    FUZZ_REQUIRE(service.collection.notAnEnumerator.references == 1 && notADrive.references == 1);
    for (const auto& drive : drives)
        FUZZ_REQUIRE(drive->references == 1);
    return 0;
}
