/*
 * Tests the POSIX credential store behind the per-user protected registry values. The tests cover
 * round trips of protected data, the size limit, rejection of changed blobs and of other users'
 * keys, and the key file's permissions. They also cover how value names map to files, and the
 * whole saved-password unlock against the simulated drive service. Each test runs in the fixture's
 * machine root, where the store keeps registry values as files under registry/HKCU and user keys
 * under dpapi.
 */
#include "posix/credentials_posix.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "com/drive_service.h"
#include "machine/drive_service_sim.h"
#include "platform/platform.h"
#include "posix/machine_root_fixture.h"
#include "service/saved_password_unlock.h"

namespace {

using namespace std::literals;

// Must match saved_password::kCredentialsKey, because the unlock test writes the value that
// UnlockWithSavedPassword reads.
constexpr std::u16string_view kCredentials = u"Software\\Halvorn\\HV Zaduvezur\\Credentials\\";

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> Plain(const platform::SecretBytes& secret) {
    return {secret.data(), secret.data() + secret.size()};
}

// Only the permission bits are compared. A failed stat is reported and then yields 0 from the
// zeroed struct.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class CredentialsPosixTest : public posix_test::MachineRootTest {
  protected:
    // A failed Protect is recorded as a test failure and returns an empty blob, so the test goes
    // on.
    std::vector<uint8_t> ProtectForMe(std::string_view plaintext) {
        const auto bytes = Bytes(plaintext);
        auto blob = store.Protect(bytes.data(), bytes.size());
        EXPECT_TRUE(blob.has_value());
        return blob.value_or(std::vector<uint8_t>{});
    }

    posix_layer::PosixCredentialStore store{machine, "jdoe"};
};

TEST_F(CredentialsPosixTest, ProtectedValueRoundTripsThroughTheRegistry) {
    // The UTF-16LE bytes of a six-letter password. The sv literal keeps the embedded zero bytes,
    // 12 bytes in all, and the check looks for the first 6 of them in the blob.
    const auto password = "s\0e\0c\0r\0e\0t\0"sv;
    const auto blob = ProtectForMe(password);
    EXPECT_EQ(std::string(blob.begin(), blob.end()).find(password.substr(0, 6)), std::string::npos)
        << "the plaintext must not be visible in the blob";
    ASSERT_EQ(store.WriteUserValue(kCredentials, u"SN0001", blob.data(), blob.size()), 0u);
    // The backslashes of the key become directories under registry/HKCU, and the value name
    // becomes the file name.
    EXPECT_TRUE(std::filesystem::is_regular_file(
        root / "registry/HKCU/Software/Halvorn/HV Zaduvezur/Credentials/SN0001"));

    platform::ValueRead read = store.ReadUserValue(kCredentials, u"SN0001", 1024);
    ASSERT_EQ(read.status, platform::ValueReadStatus::Ok);
    auto plaintext = store.Unprotect(read.data.data(), read.data.size());
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(Plain(*plaintext), Bytes(password));

    EXPECT_EQ(store.DeleteUserValue(kCredentials, u"SN0001"), 0u);
    EXPECT_EQ(store.ReadUserValue(kCredentials, u"SN0001", 1024).status,
              platform::ValueReadStatus::NotFound);
    // Deleting a value that is no longer there reports 2, not 0, the same result as for a name too
    // long for a file.
    EXPECT_EQ(store.DeleteUserValue(kCredentials, u"SN0001"), 2u);
}

TEST_F(CredentialsPosixTest, EmptyPlaintextRoundTrips) {
    const auto blob = ProtectForMe("");
    auto plaintext = store.Unprotect(blob.data(), blob.size());
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(plaintext->size(), 0u);
}

TEST_F(CredentialsPosixTest, ValueLargerThanTheLimitIsReportedTooLarge) {
    // One byte over the 1024 limit that the unlock reads with. The same value read with a limit of
    // 1025 comes back whole.
    const std::vector<uint8_t> data(1025, 7);
    ASSERT_EQ(store.WriteUserValue(kCredentials, u"big", data.data(), data.size()), 0u);
    EXPECT_EQ(store.ReadUserValue(kCredentials, u"big", 1024).status,
              platform::ValueReadStatus::TooLarge);
    EXPECT_EQ(store.ReadUserValue(kCredentials, u"big", 1025).data.size(), 1025u);
}

TEST_F(CredentialsPosixTest, ChangedBlobDoesNotDecrypt) {
    const auto blob = ProtectForMe("password");
    // Flipping the lowest bit of each byte in turn must make the blob fail to decrypt, wherever
    // the changed byte lies.
    for (size_t i = 0; i < blob.size(); ++i) {
        auto tampered = blob;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(store.Unprotect(tampered.data(), tampered.size()).has_value()) << "byte " << i;
    }
    for (size_t length : {size_t{0}, size_t{5}, blob.size() - 1}) {
        EXPECT_FALSE(store.Unprotect(blob.data(), length).has_value()) << "length " << length;
    }
    // 1024 zero bytes, which is what DecryptRememberedPassword passes on when no value could be
    // read.
    const std::vector<uint8_t> zeros(1024, 0);
    EXPECT_FALSE(store.Unprotect(zeros.data(), zeros.size()).has_value());
}

TEST_F(CredentialsPosixTest, AnotherUsersBlobDoesNotDecrypt) {
    // The other user is checked twice: before it has any key of its own, and after Protect has
    // made one.
    posix_layer::PosixCredentialStore other(machine, "mallory");
    const auto blob = ProtectForMe("password");
    EXPECT_FALSE(other.Unprotect(blob.data(), blob.size()).has_value())
        << "a user without a key cannot decrypt";
    const std::vector<uint8_t> mine = Bytes("mine");
    ASSERT_TRUE(other.Protect(mine.data(), mine.size()).has_value());
    EXPECT_FALSE(other.Unprotect(blob.data(), blob.size()).has_value())
        << "nor can one with a key of his own";
}

TEST_F(CredentialsPosixTest, KeyIsTheUsersAloneAndKeptAcrossStores) {
    const auto blob = ProtectForMe("password");
    EXPECT_EQ(ModeOf(store.KeyFilePath()), 0600u);
    EXPECT_EQ(ModeOf(store.KeyFilePath().parent_path()), 0700u);
    EXPECT_EQ(store.KeyFilePath(), root / "dpapi" / "jdoe.key");

    // A new store for the same user finds the key written by the first one, so the key persists on
    // disk between stores.
    posix_layer::PosixCredentialStore later(machine, "jdoe");
    EXPECT_TRUE(later.Unprotect(blob.data(), blob.size()).has_value());
}

TEST_F(CredentialsPosixTest, KeyReadableByOthersIsRefused) {
    const auto blob = ProtectForMe("password");
    // Making the key file group- and world-readable makes Unprotect refuse it, even for its owner.
    ASSERT_EQ(::chmod(store.KeyFilePath().c_str(), 0644), 0);
    EXPECT_FALSE(store.Unprotect(blob.data(), blob.size()).has_value());
}

TEST_F(CredentialsPosixTest, StoreFollowsTheMachinesUser) {
    // A store built without a user name takes the user from the machine description.
    Describe({{"user", "alice"}});
    posix_layer::PosixCredentialStore alices(machine);
    EXPECT_EQ(alices.KeyFilePath(), root / "dpapi" / "alice.key");
}

// Serials come from the drive service: whatever they hold, each names one file directly in the
// Credentials folder, and different names never share one.
TEST_F(CredentialsPosixTest, HostileValueNamesStayInTheirKey) {
    // Besides separators and dot names, the list holds names that collide with the escapes
    // themselves, such as "@" against the empty name and "a%2Fb" against "a/b". It also holds two
    // names that differ only after an unpaired surrogate, and one with an embedded zero unit.
    const std::vector<std::u16string> names = {u"..",          u".",
                                               u"../x",        u"..\\..\\x",
                                               u"a/b",         u"a%2Fb",
                                               u"/etc",        u"",
                                               u"@",           u"%",
                                               u"...",         std::u16string(u"a\0b", 3),
                                               u"SN 1-a",      u"\u00e9t\u00e9",
                                               u"\xD800x",     u"\xD800y",
                                               u"~/.ssh/keys", u"C:\\Windows"};
    for (size_t i = 0; i < names.size(); ++i) {
        // Each value holds its own index, so a read that lands on another name's file is caught.
        const uint8_t marker = static_cast<uint8_t>(i);
        EXPECT_EQ(store.WriteUserValue(kCredentials, names[i], &marker, 1), 0u) << i;
    }

    const auto key = root / "registry/HKCU/Software/Halvorn/HV Zaduvezur/Credentials";
    std::set<std::string> files;
    // The whole registry tree is walked, so a file written anywhere outside the key would be
    // found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "registry")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().parent_path(), key) << entry.path();
            files.insert(entry.path().filename().string());
        }
    }
    // Equal counts mean that no two names shared a file.
    EXPECT_EQ(files.size(), names.size());
    // This is where "../x" would have landed if its dots had been taken as a parent directory.
    EXPECT_FALSE(std::filesystem::exists(root / "registry/HKCU/Software/Halvorn/HV Zaduvezur/x"));

    for (size_t i = 0; i < names.size(); ++i) {
        platform::ValueRead read = store.ReadUserValue(kCredentials, names[i], 1024);
        ASSERT_EQ(read.status, platform::ValueReadStatus::Ok) << i;
        ASSERT_EQ(read.data.size(), 1u);
        EXPECT_EQ(read.data.data()[0], i) << i;
        EXPECT_EQ(store.DeleteUserValue(kCredentials, names[i]), 0u) << i;
    }
}

TEST_F(CredentialsPosixTest, NameTooLongForAFileIsAbsent) {
    // 300 units are more than a file name can hold. Reading reports NotFound and deleting reports
    // 2, as for a value that is not there.
    const std::u16string name(300, u'x');
    EXPECT_EQ(store.ReadUserValue(kCredentials, name, 1024).status,
              platform::ValueReadStatus::NotFound);
    EXPECT_EQ(store.DeleteUserValue(kCredentials, name), 2u);
}

// The first drive of the stand-in service, with a reference of its own; nullptr when it has none.
IDrive* FirstDrive(IDriveService* service) {
    // Every intermediate object is released on each path. Only the drive, obtained from
    // QueryInterface, keeps a reference, and it stays nullptr when any step fails or the first
    // item is not an IDispatch.
    IDriveCollection* drives = nullptr;
    IUnknown* enumeratorObject = nullptr;
    IEnumVARIANT* enumerator = nullptr;
    IDrive* drive = nullptr;
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    if (SUCCEEDED(service->GetDevices(&drives)) &&
        SUCCEEDED(drives->GetEnumerator(&enumeratorObject)) &&
        SUCCEEDED(enumeratorObject->QueryInterface(IID_IEnumVARIANT,
                                                   reinterpret_cast<void**>(&enumerator))) &&
        enumerator->Next(1, &item, &fetched) == S_OK && item.vt == VT_DISPATCH) {
        item.pdispVal->QueryInterface(IID_IDrive, reinterpret_cast<void**>(&drive));
    }
    // VariantClear releases the IDispatch that the enumerator put in item.
    VariantClear(&item);
    if (enumerator)
        enumerator->Release();
    if (enumeratorObject)
        enumeratorObject->Release();
    if (drives)
        drives->Release();
    return drive;
}

// The whole way a remembered password travels on this layer: stored protected by the tool's
// route, read and decrypted by the agent, hashed with the drive's own salt and count, and taken
// by the stand-in service as the key of the drive description's unlockKeyDigest.
TEST_F(CredentialsPosixTest, RememberedPasswordUnlocksTheStandInDrive) {
    Describe({{"user", "jdoe"},
              {"driveService",
               {{"state", "running"},
                {"drives",
                 {{{"serial", "SN0042"},
                   {"locked", true},
                   {"passwordProtected", true},
                   {"block1", {{"iterations", 5}, {"salt", "ab"}}},
                   // "correct horse" with salt "ab", 5 hashes (Python's hashlib)
                   {"unlockKeyDigest",
                    "97aea30a957c1e910471e83532334438bd1a6f5417ef1018224015626c2368bf"}}}}}}});
    const std::u16string password = u"correct horse";
    // The password is stored as its raw UTF-16 code units: 26 bytes with no terminator, which
    // PasswordUnits reads back up to the end of the buffer.
    const auto blob =
        store.Protect(reinterpret_cast<const uint8_t*>(password.data()), password.size() * 2);
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ(store.WriteUserValue(kCredentials, u"SN0042", blob->data(), blob->size()), 0u);

    // Installing the layer makes platform::Get().credentials inside UnlockWithSavedPassword return
    // this store.
    platform::Platform layer;
    layer.credentials = &store;
    platform::Install(&layer);
    hv_machine::DriveServiceSim driveService(machine);
    IDriveService* service = nullptr;
    ASSERT_TRUE(SUCCEEDED(driveService.CreateDriveService(&service)));
    IDrive* drive = FirstDrive(service);
    ASSERT_NE(drive, nullptr);

    UnlockWithSavedPassword(drive);  // borrows the drive
    VARIANT_BOOL locked = VARIANT_TRUE;
    EXPECT_TRUE(SUCCEEDED(drive->IsLocked(&locked)));
    EXPECT_EQ(locked, VARIANT_FALSE);
    // UnlockWithSavedPassword deletes the value only on its still-locked path, so the value must
    // still read back Ok here.
    EXPECT_EQ(store.ReadUserValue(kCredentials, u"SN0042", 1024).status,
              platform::ValueReadStatus::Ok)
        << "a password that unlocked the drive is kept";

    drive->Release();
    service->Release();
    // Uninstalling leaves later tests no pointer to this test's store.
    platform::Install(nullptr);
}

// These are the encoding rules the hostile-name test relies on: plain names pass through, a slash
// becomes %2F, the name ".." is escaped whole, and the empty name becomes @.
TEST(RegistryNameEncoding, KeepsOrdinaryNamesReadable) {
    EXPECT_EQ(posix_layer::EncodeRegistryName(u"SN0001"), "SN0001");
    EXPECT_EQ(posix_layer::EncodeRegistryName(u"HV Zaduvezur"), "HV Zaduvezur");
    EXPECT_EQ(posix_layer::EncodeRegistryName(u"../x"), "..%2Fx");
    EXPECT_EQ(posix_layer::EncodeRegistryName(u".."), "%2E%2E");
    EXPECT_EQ(posix_layer::EncodeRegistryName(u""), "@");
}

}  // namespace
