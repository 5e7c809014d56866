// Test support: the platform a PortalClient needs (clock, system, files, pipe), installed for the
// lifetime of the object, with the application log writing into the fake files.
#pragma once

#include <string>

#include "base/text.h"
#include "common/application_log.h"
#include "devices/device_record.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/fake_filesystem.h"
#include "support/fake_pipe.h"
#include "support/fake_system.h"

namespace test_support {

class FakePortalPlatform {
  public:
    static constexpr std::u16string_view kLogFolder = u"C:\\ProgramData\\Logs";
    static constexpr std::u16string_view kLogPath = u"C:\\ProgramData\\Logs\\HVVazozAdivu.log";

    FakePortalPlatform() {
        layer.clock = &clock;
        layer.system = &system;
        layer.files = &files;
        layer.pipe = &pipe;
        platform::Install(&layer);
        ApplicationLog::CreateInstance(std::u16string(kLogFolder), u"HVVazozAdivu.log");
    }
    ~FakePortalPlatform() {
        ApplicationLog::DeleteInstance();
        platform::Install(nullptr);
    }
    FakePortalPlatform(const FakePortalPlatform&) = delete;
    FakePortalPlatform& operator=(const FakePortalPlatform&) = delete;

    // The log as written (8-bit, CR LF line ends).
    std::string Log() const { return files.Content(kLogPath); }

    FakeClock clock;
    FakeSystem system;
    FakeFileSystem files;
    FakePipe pipe{&clock};
    platform::Platform layer;
};

// A volume record as the poll builds it: rootPath "E:\\", name "Label (E:)".
inline VolumeRecord MakeVolume(char16_t letter, std::u16string label = u"Data",
                               std::u16string capacity = u"2000363188224",
                               std::u16string spaceAvailable = u"0.97") {
    std::u16string l(1, letter);
    return VolumeRecord{l + u":\\", label + u" (" + l + u":)", std::move(capacity),
                        std::move(spaceAvailable)};
}

// The drive of the worked example: USB_ABCD_0001_SN0001, password protected, no volumes yet.
inline DeviceRecord MakeDrive(std::u16string serial = u"SN0001") {
    DeviceRecord record;
    record.passwordProtected = 1;
    record.type = u"USB_ABCD_0001";
    record.serial = serial;
    record.deviceId = record.type + u"_" + serial;
    record.name = u"My Drive";
    record.firmware = u"1.015";
    record.capacity = u"2000365289472";
    return record;
}

inline void AddVolumes(DeviceRecord& record, std::initializer_list<VolumeRecord> volumes) {
    for (const VolumeRecord& volume : volumes)
        record.volumes.push_back(volume);
}

}  // namespace test_support
