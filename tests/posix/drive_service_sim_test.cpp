/*
 * Tests the drive service simulator, which builds COM drive service objects whose answers come
 * from a JSON description written under a test machine root. The fixture keeps one description,
 * writes it with Describe and builds a DriveServiceSim over the same machine. Change edits the
 * kept description and writes it again, so edits pile up within a test, and objects that already
 * exist see them on their next call. Helpers list drives through GetDevices and IEnumVARIANT, take
 * ownership of returned BSTRs and SAFEARRAYs, and build 64-byte unlock keys. The tests cover
 * creation by service state, failure switches, restarts and stops, change events, encryption and
 * parameter blocks, unlocking, and the device poll reading the simulated drives.
 */
#include "machine/drive_service_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/device_poll.h"
#include "com/com_guards.h"
#include "com/drive_service.h"
#include "com/safe_array_bytes.h"
#include "platform/platform.h"
#include "posix/filesystem_posix.h"
#include "posix/machine_root_fixture.h"
#include "service/drive_service_event_handler.h"

namespace {

using json = nlohmann::json;

// Converts a returned BSTR to UTF-16 and frees it, so each getter's result can be checked in one
// expression without leaking. The caller gives up the BSTR.
std::u16string Take(BSTR s) {
    std::u16string text = BstrToU16(s);
    SysFreeString(s);
    return text;
}

// The bytes of an array handed to the test, which it then destroys.
std::vector<uint8_t> Bytes(SAFEARRAY* array) {
    // The owner is made before anything else touches the array, so it goes away at return whatever
    // the copy does. The vector is sized from the array's byte count before copying.
    const SafeArrayOut owned(array);
    std::vector<uint8_t> bytes(ArrayByteCount(array));
    EXPECT_TRUE(CopyArrayBytes(array, bytes));
    return bytes;
}

// A 64-byte unlock key whose first 32 bytes are given, the rest zero.
SAFEARRAY* KeyArray(const std::vector<uint8_t>& first32) {
    // Callers pass 32 bytes. Bytes 32 to 63 stay zero, so two keys differ only in their first
    // half.
    std::vector<uint8_t> key(64, 0);
    std::copy(first32.begin(), first32.end(), key.begin());
    return MakeByteArray(key);
}

// 64 hex digits, or 32 bytes. The same text serves as a drive's unlockKeyDigest and, parsed by
// UnlockWithTheRightKey, as the first half of the key that is expected to succeed.
const std::string kDigestHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class DriveServiceSimTest : public posix_test::MachineRootTest {
  protected:
    // Drive 0 sets every field the tests read, with letters EF and a label for E in the volumes
    // section. Drive 1 is an empty object, so its answers show the simulator's defaults.
    DriveServiceSimTest() {
        description = json::parse(R"({
            "driveService": {"state": "running", "instance": 1, "drives": [
                {"deviceClass": 3, "typePart1": "WXYZ", "typePart2": "0002", "serial": "SN0001",
                 "displayName": "My Drive", "firmware": "1.015", "capacity": 2000365289472,
                 "temperatureState": 2, "passwordProtected": true, "raidMember": true,
                 "raidCapacity": 4000, "raidBad": true, "letters": "EF"},
                {}
            ]},
            "volumes": {"E": {"label": "Data"}}
        })");
        // Writes the description under the machine root, where the simulator built next over the
        // same machine reads it.
        Describe(description);
        sim = std::make_unique<hv_machine::DriveServiceSim>(machine);
    }

    // Edits the kept description rather than the original text and writes it back. Successive
    // calls therefore accumulate, which is why tests that loop over cases reset description first.
    void Change(const std::function<void(json&)>& change) {
        change(description);
        Describe(description);
    }

    // The drives of a fresh GetDevices, in enumeration order.
    std::vector<IDrive*> Drives(IDriveService* service) {
        // Each returned pointer carries one reference from QueryInterface, so callers must hand
        // the vector to ReleaseAll. An empty vector means GetDevices gave no collection, with the
        // failed expectation already recorded.
        std::vector<IDrive*> drives;
        ComRef<IDriveCollection> collection;
        EXPECT_EQ(service->GetDevices(collection.Out()), S_OK);
        if (collection.get() == nullptr)
            return drives;
        ComRef<IUnknown> object;
        EXPECT_EQ(collection->GetEnumerator(object.Out()), S_OK);
        ComRef<IEnumVARIANT> enumerator;
        EXPECT_EQ(object->QueryInterface(IID_IEnumVARIANT, enumerator.OutVoid()), S_OK);
        VARIANT item;
        ULONG fetched = 0;
        // Stops at the first Next that is not S_OK or fetches nothing, which is how the end of the
        // collection shows.
        while (enumerator->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            IDrive* drive = nullptr;
            EXPECT_EQ(item.vt, VT_DISPATCH);
            // QueryInterface adds the reference kept in the vector. VariantClear then drops the
            // one the VARIANT held.
            item.pdispVal->QueryInterface(IID_IDrive, reinterpret_cast<void**>(&drive));
            VariantClear(&item);
            drives.push_back(drive);
        }
        return drives;
    }

    static HRESULT UnlockWithTheRightKey(IDrive* drive) {
        std::vector<uint8_t> digest;
        // Steps two hex digits at a time, so 64 digits give 32 bytes; for example "00" gives 0x00
        // and "11" gives 0x11.
        for (size_t i = 0; i < kDigestHex.size(); i += 2)
            digest.push_back(static_cast<uint8_t>(std::stoi(kDigestHex.substr(i, 2), nullptr, 16)));
        SAFEARRAY* right = KeyArray(digest);
        // The wrong-key attempt passes the same 0x1234, so only the key bytes differ between
        // success and failure.
        const HRESULT result = drive->Unlock(right, 0x1234);
        SafeArrayDestroy(right);
        return result;
    }

    // Whether the first drive of a fresh list from `connector`'s service is locked.
    bool FirstDriveLocked(platform::IDriveServiceConnector& connector) {
        ComRef<IDriveService> service;
        EXPECT_EQ(connector.CreateDriveService(service.Out()), S_OK);
        // A missing service or an empty list counts as locked, because locked starts as
        // VARIANT_TRUE and only IsLocked overwrites it.
        if (service.get() == nullptr)
            return true;
        std::vector<IDrive*> drives = Drives(service.get());
        VARIANT_BOOL locked = VARIANT_TRUE;
        if (!drives.empty())
            drives[0]->IsLocked(&locked);
        ReleaseAll(drives);
        return locked != VARIANT_FALSE;
    }

    // Releases the reference each pointer from Drives holds and empties the vector, so it can be
    // refilled by a later Drives call.
    static void ReleaseAll(std::vector<IDrive*>& drives) {
        for (IDrive* drive : drives)
            drive->Release();
        drives.clear();
    }

    // The description as last written; tests edit it only through Change.
    json description;
    // Simulator under test. Some tests build further DriveServiceSim objects over the same machine
    // to act as other sessions.
    std::unique_ptr<hv_machine::DriveServiceSim> sim;
};

// Creation succeeds only for state running or an omitted state. Stopping, absent, a missing
// driveService section and failCreate each return a failure code and leave the out pointer null.
TEST_F(DriveServiceSimTest, CreatesObjectsOnlyWhileRunning) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool created;
    };
    const Case cases[] = {
        {"running", [](json&) {}, true},
        {"no state given", [](json& d) { d["driveService"].erase("state"); }, true},
        {"stopping", [](json& d) { d["driveService"]["state"] = "stopping"; }, false},
        {"absent", [](json& d) { d["driveService"]["state"] = "absent"; }, false},
        {"no section", [](json& d) { d.erase("driveService"); }, false},
        {"failCreate", [](json& d) { d["driveService"]["failCreate"] = true; }, false},
    };
    const json original = description;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the fixture's description, so edits from earlier cases do not
        // carry over.
        description = original;
        Change(c.change);
        IDriveService* service = nullptr;
        HRESULT hr = sim->CreateDriveService(&service);
        EXPECT_EQ(SUCCEEDED(hr), c.created);
        EXPECT_EQ(service != nullptr, c.created);
        if (service != nullptr)
            service->Release();
    }
}

TEST_F(DriveServiceSimTest, DrivesAnswerFromTheDescription) {
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    LONG status = 0;
    EXPECT_EQ(service->QueryStatus(&status), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    // Two drives: the fully described one and the empty object.
    ASSERT_EQ(drives.size(), 2u);
    IDrive& d = *drives[0];

    USHORT number = 0;
    ULONGLONG bytes = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    BSTR s = nullptr;
    EXPECT_EQ(d.GetDeviceClass(&number), S_OK);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(d.GetTemperatureState(&number), S_OK);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(d.GetCapacity(&bytes), S_OK);
    EXPECT_EQ(bytes, 2000365289472ull);
    EXPECT_EQ(d.GetRaidCapacity(&bytes), S_OK);
    EXPECT_EQ(bytes, 4000u);
    EXPECT_EQ(d.IsPasswordProtected(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(d.IsRaidMember(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(d.IsLocked(&flag), S_OK);
    // IsLocked answers false because drive 0 sets no locked field, even though passwordProtected
    // is true.
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(d.GetTypePart1(&s), S_OK);
    EXPECT_EQ(Take(s), u"WXYZ");
    EXPECT_EQ(d.GetTypePart2(&s), S_OK);
    EXPECT_EQ(Take(s), u"0002");
    EXPECT_EQ(d.GetSerialNumber(&s), S_OK);
    EXPECT_EQ(Take(s), u"SN0001");
    EXPECT_EQ(d.GetDisplayName(&s), S_OK);
    EXPECT_EQ(Take(s), u"My Drive");
    EXPECT_EQ(d.GetFirmwareVersion(&s), S_OK);
    EXPECT_EQ(Take(s), u"1.015");
    EXPECT_EQ(d.GetDriveLetters(&s), S_OK);
    EXPECT_EQ(Take(s), u"EF");
    // Lower-case e finds the volumes entry stored under E; AVolumeLabelIsFoundUnderALowerCaseKey
    // checks the reverse.
    BSTR letter = SysAllocString(OLESTR("e"));
    EXPECT_EQ(d.GetVolumeLabel(letter, &s), S_OK);
    EXPECT_EQ(Take(s), u"Data");
    SysFreeString(letter);
    SAFEARRAY* status88 = nullptr;
    EXPECT_EQ(d.GetRaidStatus(&status88), S_OK);
    std::vector<uint8_t> raid = Bytes(status88);
    // With raidBad set, the 88-byte status is expected to carry 1 at byte 3.
    ASSERT_EQ(raid.size(), 88u);
    EXPECT_EQ(raid[3], 1);

    // The second drive has every default.
    IDrive& plain = *drives[1];
    EXPECT_EQ(plain.GetDeviceClass(&number), S_OK);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(plain.GetTypePart1(&s), S_OK);
    EXPECT_EQ(Take(s), u"ABCD");
    EXPECT_EQ(plain.GetTypePart2(&s), S_OK);
    EXPECT_EQ(Take(s), u"0001");
    EXPECT_EQ(plain.GetSerialNumber(&s), S_OK);
    EXPECT_EQ(Take(s), u"");
    SAFEARRAY* block = nullptr;
    // Without a block1 entry there is no block to read, so the read fails with E_FAIL rather than
    // E_INVALIDARG.
    EXPECT_EQ(plain.ReadDriveBlock(1, &block), E_FAIL);
    ReleaseAll(drives);
}

// A drive's fail list makes only the named methods return E_FAIL, leaving its other methods and
// the other drive alone. The service switches are flipped after the service exists, so its next
// calls fail.
TEST_F(DriveServiceSimTest, FailureSwitchesAndPerDriveFailures) {
    Change([](json& d) {
        d["driveService"]["drives"][0]["fail"] = {"GetSerialNumber", "IsLocked"};
    });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    BSTR s = nullptr;
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(drives[0]->GetSerialNumber(&s), E_FAIL);
    EXPECT_EQ(drives[0]->IsLocked(&flag), E_FAIL);
    EXPECT_EQ(drives[0]->GetDisplayName(&s), S_OK);
    SysFreeString(s);
    EXPECT_EQ(drives[1]->IsLocked(&flag), S_OK);
    ReleaseAll(drives);

    Change([](json& d) {
        d["driveService"]["failGetDevices"] = true;
        d["driveService"]["failQueryStatus"] = true;
    });
    IDriveCollection* collection = nullptr;
    LONG status = 0;
    EXPECT_TRUE(FAILED(service->GetDevices(&collection)));
    EXPECT_TRUE(FAILED(service->QueryStatus(&status)));
}

// The service-level fail list and the separate switches failGetDevices, failQueryStatus and
// noConnectionPoint must give identical results on a live service.
TEST_F(DriveServiceSimTest, TheServiceFailListNamesTheSameOperationsAsTheirOwnSwitches) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"own switches",
         [](json& d) {
             d["driveService"]["failGetDevices"] = true;
             d["driveService"]["failQueryStatus"] = true;
             d["driveService"]["noConnectionPoint"] = true;
         }},
        {"fail list",
         [](json& d) {
             d["driveService"]["fail"] = {"GetDevices", "QueryStatus", "FindConnectionPoint"};
         }},
    };
    const json original = description;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        description = original;
        ComRef<IDriveService> service;
        // The service is created before the switches change, because the failures are expected on
        // calls to an existing object.
        ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
        Change(c.change);
        IDriveCollection* collection = nullptr;
        LONG status = 0;
        EXPECT_EQ(service->GetDevices(&collection), E_FAIL);
        EXPECT_EQ(service->QueryStatus(&status), E_FAIL);
        ComRef<IConnectionPointContainer> container;
        ASSERT_EQ(service->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()),
                  S_OK);
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(container->FindConnectionPoint(IID_IDriveServiceEvents, &point),
                  CONNECT_E_NOCONNECTION);
    }
    description = original;
    // CreateInstance in the fail list makes creation itself return CO_E_SERVER_EXEC_FAILURE.
    Change([](json& d) { d["driveService"]["fail"] = {"CreateInstance"}; });
    IDriveService* service = nullptr;
    EXPECT_EQ(sim->CreateDriveService(&service), CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(DriveServiceSimTest, AVolumeLabelIsFoundUnderALowerCaseKey) {
    // Replaces the whole volumes section, so only a lower-case key e remains.
    Change([](json& d) { d["volumes"] = {{"e", {{"label", "Lower"}}}}; });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    ASSERT_FALSE(drives.empty());
    BSTR letter = SysAllocString(OLESTR("E"));
    BSTR label = nullptr;
    EXPECT_EQ(drives[0]->GetVolumeLabel(letter, &label), S_OK);
    EXPECT_EQ(Take(label), u"Lower");
    SysFreeString(letter);
    ReleaseAll(drives);
}

// Raising instance ends the old instance. The service, the drives it handed out and its event
// subscription all become disconnected, while a newly created service answers normally.
TEST_F(DriveServiceSimTest, RestartDisconnectsEverythingTheOldInstanceGave) {
    ComRef<IDriveService> old;
    ASSERT_EQ(sim->CreateDriveService(old.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(old.get());
    // The handler subscribes to the service's events when constructed, which registers one sink
    // with the simulator.
    auto* sink = new CHVDriveServiceEventHandler(old.get());
    ASSERT_TRUE(sink->IsSubscribed());
    EXPECT_EQ(sim->SubscribedSinkCount(), 1u);

    Change([](json& d) { d["driveService"]["instance"] = 2; });
    LONG status = 0;
    USHORT number = 0;
    IDriveCollection* collection = nullptr;
    EXPECT_EQ(old->QueryStatus(&status), RPC_E_DISCONNECTED);
    EXPECT_EQ(old->GetDevices(&collection), RPC_E_DISCONNECTED);
    EXPECT_EQ(drives[0]->GetDeviceClass(&number), RPC_E_DISCONNECTED);
    EXPECT_EQ(sim->SubscribedSinkCount(), 0u);
    sink->Disconnect();  // Unadvise fails against the dead instance; the sink still lets go
    // Zero here means nothing else still holds the sink after the restart and Disconnect.
    EXPECT_EQ(sink->Release(), 0u);

    ComRef<IDriveService> fresh;
    ASSERT_EQ(sim->CreateDriveService(fresh.Out()), S_OK);
    EXPECT_EQ(fresh->QueryStatus(&status), S_OK);
    ReleaseAll(drives);
}

// Stopping leaves existing objects answering, since it only blocks new creation; absent
// disconnects them.
TEST_F(DriveServiceSimTest, StoppedServiceDisconnectsItsObjects) {
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    LONG status = 0;
    Change([](json& d) { d["driveService"]["state"] = "stopping"; });
    EXPECT_EQ(service->QueryStatus(&status), S_OK);
    Change([](json& d) { d["driveService"]["state"] = "absent"; });
    EXPECT_EQ(service->QueryStatus(&status), RPC_E_DISCONNECTED);
}

TEST_F(DriveServiceSimTest, ChangedDrivesFireEventOneToSubscribedSinks) {
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    auto* sink = new CHVDriveServiceEventHandler(service.get());
    // The count is zeroed because construction can already have counted one change, as
    // NoConnectionPointLeavesTheSinkUnsubscribed shows.
    sink->devicesChanged = 0;

    // A volume label change alone fires no event, while a change to a drive's own fields fires
    // exactly one.
    Change([](json& d) { d["volumes"]["E"]["label"] = "Other"; });
    EXPECT_EQ(sink->devicesChanged, 0);
    Change([](json& d) { d["driveService"]["drives"][1]["serial"] = "NEW"; });
    EXPECT_EQ(sink->devicesChanged, 1);

    sink->devicesChanged = 0;
    sink->Disconnect();
    EXPECT_EQ(sim->SubscribedSinkCount(), 0u);
    // After Disconnect the sink is no longer registered, so removing a whole drive does not reach
    // it.
    Change([](json& d) { d["driveService"]["drives"].erase(1); });
    EXPECT_EQ(sink->devicesChanged, 0);
    EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(DriveServiceSimTest, NoConnectionPointLeavesTheSinkUnsubscribed) {
    Change([](json& d) { d["driveService"]["noConnectionPoint"] = true; });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    auto* sink = new CHVDriveServiceEventHandler(service.get());
    EXPECT_FALSE(sink->IsSubscribed());
    // With no connection point the handler cannot subscribe, and its count stands at 1 straight
    // after construction.
    EXPECT_EQ(sink->devicesChanged, 1);
    EXPECT_EQ(sink->Release(), 0u);
}

// Three forms of encryptionState: an object with lockState and parameter, a hex string used byte
// for byte, and none at all, where a locked drive gets a derived 48-byte state.
TEST_F(DriveServiceSimTest, EncryptionStateForms) {
    Change([](json& d) {
        auto& drives = d["driveService"]["drives"];
        drives[0]["locked"] = true;
        drives[0]["encryptionState"] = {{"lockState", 1}, {"parameter", 4660}};
        drives[1]["encryptionState"] = "000102";
        drives.push_back({{"locked", true}});
    });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    ASSERT_EQ(drives.size(), 3u);
    SAFEARRAY* state = nullptr;

    ASSERT_EQ(drives[0]->GetEncryptionState(&state), S_OK);
    std::vector<uint8_t> object = Bytes(state);
    ASSERT_EQ(object.size(), 48u);
    // lockState 1 lands at byte 3, and parameter 4660 (0x1234) is stored high byte first at bytes
    // 6 and 7.
    EXPECT_EQ(object[3], 1);
    EXPECT_EQ(object[6], 0x12);
    EXPECT_EQ(object[7], 0x34);

    ASSERT_EQ(drives[1]->GetEncryptionState(&state), S_OK);
    // "000102" decodes to the three bytes 0, 1, 2, with no padding to 48.
    EXPECT_EQ(Bytes(state), (std::vector<uint8_t>{0, 1, 2}));

    ASSERT_EQ(drives[2]->GetEncryptionState(&state), S_OK);
    std::vector<uint8_t> derived = Bytes(state);
    ASSERT_EQ(derived.size(), 48u);
    // Drive 2 has only locked set to true, and its derived state still reports 1 at byte 3.
    EXPECT_EQ(derived[3], 1);
    ReleaseAll(drives);
}

// block1 as an object is laid out into a 512-byte block. As a string it is taken as hex, so 1024
// digits of f give 512 bytes of 0xff.
TEST_F(DriveServiceSimTest, ParameterBlockFromItsObjectForm) {
    Change([](json& d) {
        d["driveService"]["drives"][0]["block1"] = {{"iterations", 7}, {"salt", "ab"}};
        d["driveService"]["drives"][1]["block1"] = std::string(1024, 'f');
    });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    SAFEARRAY* block = nullptr;
    ASSERT_EQ(drives[0]->ReadDriveBlock(1, &block), S_OK);
    std::vector<uint8_t> bytes = Bytes(block);
    ASSERT_EQ(bytes.size(), 512u);
    // The object form starts with this fixed four-byte header.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<uint8_t>{0x00, 0x01, 0x56, 0x48}));
    // Iterations 7 sits at byte 8. Salt "ab" is written as UTF-16 little-endian from byte 12,
    // followed by zero padding.
    EXPECT_EQ(bytes[8], 7);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 20)),
              (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0, 0, 0}));
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    // All 512 bytes must sum to 0 modulo 256.
    EXPECT_EQ(sum % 256, 0u);
    // Block 2 is rejected with E_INVALIDARG even though block1 is described.
    EXPECT_EQ(drives[0]->ReadDriveBlock(2, &block), E_INVALIDARG);

    ASSERT_EQ(drives[1]->ReadDriveBlock(1, &block), S_OK);
    EXPECT_EQ(Bytes(block), std::vector<uint8_t>(512, 0xff));
    ReleaseAll(drives);
}

// An unlock holds for every later listing from the same instance, and a restart with a new
// instance number brings the lock back.
TEST_F(DriveServiceSimTest, RightKeyUnlocksUntilTheInstanceEnds) {
    Change([&](json& d) {
        d["driveService"]["drives"][0]["locked"] = true;
        d["driveService"]["drives"][0]["unlockKeyDigest"] = kDigestHex;
    });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::vector<IDrive*> drives = Drives(service.get());
    VARIANT_BOOL locked = VARIANT_FALSE;

    SAFEARRAY* wrong = KeyArray(std::vector<uint8_t>(32, 0x11));
    // 32 bytes of 0x11 do not match the digest, so Unlock fails and the drive stays locked.
    EXPECT_TRUE(FAILED(drives[0]->Unlock(wrong, 0x1234)));
    SafeArrayDestroy(wrong);
    drives[0]->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_TRUE);

    EXPECT_EQ(UnlockWithTheRightKey(drives[0]), S_OK);
    drives[0]->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_FALSE);
    SAFEARRAY* state = nullptr;
    ASSERT_EQ(drives[0]->GetEncryptionState(&state), S_OK);
    // Byte 3 of the derived encryption state drops from 1 to 0 once the drive is unlocked.
    EXPECT_EQ(Bytes(state)[3], 0);
    ReleaseAll(drives);

    // A later list of the same instance sees it unlocked; a restarted service does not.
    drives = Drives(service.get());
    drives[0]->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_FALSE);
    ReleaseAll(drives);
    Change([](json& d) { d["driveService"]["instance"] = 2; });
    ComRef<IDriveService> restarted;
    ASSERT_EQ(sim->CreateDriveService(restarted.Out()), S_OK);
    drives = Drives(restarted.get());
    drives[0]->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_TRUE);
    ReleaseAll(drives);
}

// Each session's agent runs a stand-in of its own; the unlock is the service's, so all see it.
TEST_F(DriveServiceSimTest, AnUnlockIsSeenByEverySessionUntilTheServiceGoesAway) {
    // A second simulator over the same machine plays another session. It sees the lock before the
    // unlock and the unlock after it, as does a simulator built after the unlock.
    Change([&](json& d) {
        d["driveService"]["drives"][0]["locked"] = true;
        d["driveService"]["drives"][0]["unlockKeyDigest"] = kDigestHex;
    });
    hv_machine::DriveServiceSim otherSession(machine);
    ASSERT_TRUE(FirstDriveLocked(otherSession));
    {
        ComRef<IDriveService> service;
        ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
        std::vector<IDrive*> drives = Drives(service.get());
        EXPECT_EQ(UnlockWithTheRightKey(drives[0]), S_OK);
        ReleaseAll(drives);
    }

    EXPECT_FALSE(FirstDriveLocked(otherSession));
    hv_machine::DriveServiceSim restartedAgent(machine);
    EXPECT_FALSE(FirstDriveLocked(restartedAgent));

    // Taking the service to absent and back ends its lifetime, so every simulator sees the drive
    // locked again.
    Change([](json& d) { d["driveService"]["state"] = "absent"; });
    Change([](json& d) { d["driveService"]["state"] = "running"; });
    EXPECT_TRUE(FirstDriveLocked(otherSession));
    EXPECT_TRUE(FirstDriveLocked(*sim));
}

TEST_F(DriveServiceSimTest, TheDevicePollReadsTheDescribedDrives) {
    // ReadDriveService reaches volumes through the installed platform layer, so a PosixFileSystem
    // over the machine is installed for the duration of the read.
    posix_layer::PosixFileSystem files(machine);
    platform::Platform layer;
    layer.files = &files;
    platform::Install(&layer);
    Change([](json& d) {
        d["volumes"]["E"] = {{"label", "Data"}, {"totalBytes", 1000}, {"freeBytes", 250}};
        d["driveService"]["drives"][1]["serial"] = "SN0001";  // an ordinary drive, listed second
    });
    ComRef<IDriveService> service;
    ASSERT_EQ(sim->CreateDriveService(service.Out()), S_OK);
    std::optional<std::vector<DeviceRecord>> read = ReadDriveService(*service.get());
    EXPECT_TRUE(read.has_value());
    std::vector<DeviceRecord> records = read.value_or(std::vector<DeviceRecord>{});
    // Uninstalled before the ASSERTs, which return early on failure and would otherwise leave the
    // layer installed for later tests.
    platform::Install(nullptr);

    ASSERT_EQ(records.size(), 2u);
    // The id joins the two type parts and the serial.
    EXPECT_EQ(records[0].deviceId, u"USB_WXYZ_0002_SN0001");
    EXPECT_EQ(records[0].capacity, u"4000");  // the set's capacity
    EXPECT_EQ(records[0].raidBad, 1);
    // Two volumes, one for each of the letters EF.
    ASSERT_EQ(records[0].volumes.size(), 2u);
    EXPECT_EQ(records[0].volumes[0].volumeName, u"Data (E:)");
    // freeBytes 250 of totalBytes 1000 gives 0.25.
    EXPECT_EQ(records[0].volumes[0].spaceAvailable, u"0.25");
    // Both drives share serial SN0001, and their ids still differ through their type parts.
    EXPECT_EQ(records[1].deviceId, u"USB_ABCD_0001_SN0001");
}

}  // namespace
