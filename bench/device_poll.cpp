// One device poll that finds nothing changed, with 8 and 64 drives of two volumes each, over the
// in-memory fakes of the drive service, the files and the pipe:
//
//   DevicePoll/NoChange        the whole poll: the service read into a snapshot, reconciled
//                              against the drives the portal already knows;
//   DevicePoll/StandInCalls    the same calls made on the same fakes with nothing done with
//                              the answers: the stand-in's share, to subtract from the poll's;
//   DevicePoll/Reconcile       the reconciliation alone, the step whose drive search was linear
//                              inside a loop over the drives.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/device_poll.h"
#include "bench/null_files.h"
#include "com/com_guards.h"
#include "devices/reconcile.h"
#include "portal/portal_client.h"
#include "support/fake_drive_service.h"
#include "support/fake_portal_platform.h"

namespace {

using test_support::DriveFacts;
using test_support::FakeDriveService;
using test_support::RecordingDrive;

constexpr char16_t kLetters[] = u"EF";

// The drives, the service that lists them, and the portal that has been told about them all.
class KnownDrives {
  public:
    explicit KnownDrives(int count) {
        platform_.layer.files = &files_;
        for (int i = 0; i < count; ++i) {
            DriveFacts facts;
            facts["serial"] = std::string("SN") + static_cast<char>('A' + i / 26) +
                              static_cast<char>('A' + i % 26);
            facts["letters"] = "EF";
            drives_.push_back(std::make_unique<RecordingDrive>(facts));
            drives_.back()->labels = {{u'E', u"Data"}, {u'F', u"Backup"}};
            service_.collection.Add(drives_.back().get());
        }
        Poll();
        platform_.pipe.requests.clear();
    }

    void Poll() {
        if (auto snapshot = ReadDriveService(service_))
            reconciler_.ReconcileDevices(client_, *snapshot);
        ForgetCalls();
    }

    // The records of one poll, kept for reconciling them again and again.
    std::vector<DeviceRecord> Snapshot() {
        std::vector<DeviceRecord> records = ReadDriveService(service_).value();
        ForgetCalls();
        return records;
    }

    // What the agent asks of the service and the files in one poll, answers dropped.
    void MakeThePollsCalls() {
        ComRef<IDriveCollection> devices;
        service_.GetDevices(devices.Out());
        LONG count = 0;
        devices->GetCount(&count);
        ComRef<IUnknown> enumeratorObject;
        devices->GetEnumerator(enumeratorObject.Out());
        ComRef<IEnumVARIANT> enumerator;
        enumeratorObject->QueryInterface(IID_IEnumVARIANT, enumerator.OutVoid());
        enumerator->Reset();
        for (;;) {
            VariantItem item;
            ULONG fetched = 0;
            if (FAILED(enumerator->Next(1, item.get(), &fetched)) || fetched != 1)
                break;
            ComRef<IDrive> drive;
            item.get()->punkVal->QueryInterface(IID_IDrive, drive.OutVoid());
            item.Reset();
            MakeTheDrivesCalls(*drive.get());
        }
        ForgetCalls();
    }

    void Reconcile(const std::vector<DeviceRecord>& snapshot) {
        reconciler_.ReconcileDevices(client_, snapshot);
    }

  private:
    static void TakeText(HRESULT (IDrive::*read)(BSTR*), IDrive& drive) {
        BstrOut text;
        (drive.*read)(text.Out());
    }

    void MakeTheDrivesCalls(IDrive& drive) {
        USHORT number = 0;
        VARIANT_BOOL flag = VARIANT_FALSE;
        ULONGLONG bytes = 0;
        SafeArrayOut array;
        drive.GetDeviceClass(&number);
        TakeText(&IDrive::GetSerialNumber, drive);
        drive.GetEncryptionState(array.Out());
        drive.GetTemperatureState(&number);
        drive.IsPasswordProtected(&flag);
        drive.IsLocked(&flag);
        drive.GetRaidStatus(array.Out());
        TakeText(&IDrive::GetTypePart1, drive);
        TakeText(&IDrive::GetTypePart2, drive);
        TakeText(&IDrive::GetSerialNumber, drive);
        TakeText(&IDrive::GetDisplayName, drive);
        TakeText(&IDrive::GetFirmwareVersion, drive);
        drive.GetCapacity(&bytes);
        TakeText(&IDrive::GetDriveLetters, drive);
        for (char16_t letter : std::u16string_view(kLetters)) {
            BstrOut asked(std::u16string_view(&letter, 1));
            BstrOut label;
            drive.GetVolumeLabel(asked.get(), label.Out());
            files_.FreeSpace(std::u16string(1, letter) + u":\\");
        }
        drive.IsRaidMember(&flag);
    }

    // The fakes log every call; a poll's log is dropped before the next.
    void ForgetCalls() {
        for (auto& drive : drives_) {
            drive->calls.clear();
            drive->labelQueries.clear();
        }
    }

    test_support::FakePortalPlatform platform_;
    bench_support::NullFileSystem files_;
    FakeDriveService service_;
    std::vector<std::unique_ptr<RecordingDrive>> drives_;
    PortalClient client_;
    DeviceReconciler reconciler_;
};

void NoChange(benchmark::State& state) {
    KnownDrives drives(static_cast<int>(state.range(0)));
    for (auto _ : state)
        drives.Poll();
}

void StandInCalls(benchmark::State& state) {
    KnownDrives drives(static_cast<int>(state.range(0)));
    for (auto _ : state)
        drives.MakeThePollsCalls();
}

void Reconcile(benchmark::State& state) {
    KnownDrives drives(static_cast<int>(state.range(0)));
    std::vector<DeviceRecord> snapshot = drives.Snapshot();
    for (auto _ : state)
        drives.Reconcile(snapshot);
}

BENCHMARK(NoChange)->Name("DevicePoll/NoChange")->Arg(8)->Arg(64);
BENCHMARK(StandInCalls)->Name("DevicePoll/StandInCalls")->Arg(8)->Arg(64);
BENCHMARK(Reconcile)->Name("DevicePoll/Reconcile")->Arg(8)->Arg(64);

}  // namespace
