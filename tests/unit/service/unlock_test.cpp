/*
 * Tests UnlockWithSavedPassword against a recording fake drive and a fake credential store
 * installed through the platform layer. Each test sets drive facts (serial, lock state, block 1,
 * the digest that unlocks), remembers a password and runs the unlock as a poll would. RunUnlock
 * checks that the drive's reference count is unchanged and that only the expected drive calls are
 * made. TearDown checks that the store was never written and that only kCredentialsKey was used.
 * The derivation cases compare the first half of the 64-byte key handed to Unlock with
 * independently computed digests; the remaining tests cover lock states, stored-value sizes and
 * the iteration bound's log line.
 */
#include "service/saved_password_unlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/application_log.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/fake_credentials.h"
#include "support/fake_drive_service.h"
#include "support/fake_filesystem.h"

namespace {

using saved_password::kCredentialsKey;
using test_support::Hex;

// Low byte then high byte of each unit, so u'é' (0x00E9) gives E9 00; characters outside the basic
// plane arrive as two surrogate units and are written as such.
std::vector<uint8_t> Utf16Le(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// Block 1 as a drive keeps it: signature, iteration count, four salt units, checksum.
std::vector<uint8_t> HashBlock(int32_t iterations, std::u16string_view saltUnits,
                               int checksumError = 0, uint32_t signature = 0x48560100) {
    // Layout: signature at bytes 0–3 and the count at bytes 8–11, both little-endian; up to four
    // salt units at bytes 12–19; bytes 4–7 and the remaining bytes zero.
    std::vector<uint8_t> block(512, 0);
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(signature >> (8 * i));
    // A negative count keeps its two's-complement bits, so -7 is stored as 0xFFFFFFF9, which the
    // NegativeCount case relies on.
    const auto count = static_cast<uint32_t>(iterations);
    for (int i = 0; i < 4; ++i)
        block[8 + i] = static_cast<uint8_t>(count >> (8 * i));
    // Salt units past the fourth are dropped; a shorter salt leaves the remaining salt bytes zero.
    for (size_t i = 0; i < saltUnits.size() && i < 4; ++i) {
        block[12 + 2 * i] = static_cast<uint8_t>(saltUnits[i] & 0xFF);
        block[13 + 2 * i] = static_cast<uint8_t>(saltUnits[i] >> 8);
    }
    block[100] = 0x5A;  // bytes the agent does not use still count towards the checksum
    unsigned sum = 0;
    for (size_t i = 0; i < 511; ++i)
        sum += block[i];
    // Makes all 512 bytes sum to checksumError modulo 256: if the first 511 bytes sum to 300, this
    // byte is 256 - 44 = 212 and the total is 512, which is 0 modulo 256; a sum that is already a
    // multiple of 256 gives 256, truncated to 0.
    block[511] = static_cast<uint8_t>(256 - sum % 256 + checksumError);
    return block;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Byte 3 carries the lock state and bytes 6–7 the unlock parameter, high byte first, unlike the
// little-endian fields of block 1; the tests treat 1 as locked and 0 or 2 as not locked.
std::vector<uint8_t> LockedState(uint8_t lockState = 1, uint16_t parameter = 0x1234) {
    std::vector<uint8_t> state(48, 0);
    state[3] = lockState;
    state[6] = static_cast<uint8_t>(parameter >> 8);
    state[7] = static_cast<uint8_t>(parameter & 0xFF);
    return state;
}

// A locked drive of the service whose remembered password is tried: its state says locked (unlock
// parameter 0x1234), and it unlocks when the key starts with `unlockKeyDigest`.
test_support::DriveFacts LockedDrive() {
    // Without a "block1" fact, the drive's block 1 cannot be read, which gives the default
    // derivation.
    test_support::DriveFacts facts;
    facts["serial"] = "SN0001";
    facts["locked"] = true;
    facts["encryptionState"] = Hex(LockedState());
    return facts;
}

// The calls the unlock has any business making.
bool IsUnlockCall(const std::string& call) {
    for (const char* allowed :
         {"GetSerialNumber", "GetEncryptionState", "ReadDriveBlock", "Unlock", "IsLocked"}) {
        if (call == allowed)
            return true;
    }
    return false;
}

using test_support::FakeCredentialStore;

void RememberPassword(FakeCredentialStore& store, const std::u16string& serial,
                      std::u16string_view password) {
    // Stored under the serial as the UTF-16LE bytes of the password, in the same form the unlock
    // reads back.
    store.Remember(serial, Utf16Le(password));
}

// Digests computed independently (Python's hashlib) from salt + password in UTF-16LE.
constexpr char kSecretDefaults[] =
    "ff67e43daa489650d700ad15bdba3ce8adf48142875c3b2866b08ece0107a7ed";  // KRZ., 1000
// The cases with counts 0, 1 and -7 all expect this digest, so any count below 2 gives this same
// result.
constexpr char kSecretOneHash[] =
    "9cdc8e45eb4e64845b5b07750286d89975ef81ff12228b1542eaedff11f6046b";  // KRZ., 1 hash
constexpr char kWrongDefaults[] =
    "434322701cb9702916e9e90ac1af68bc64a1d739156ec8affe470db968bcbf8f";  // "wrong", KRZ., 1000

class UnlockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store must be in the layer before Install so that the unlock finds the fake.
        layer_.credentials = &store;
        platform::Install(&layer_);
    }
    void TearDown() override {
        platform::Install(nullptr);
        // Every subkey the fake saw must be the credentials key; a single stray path fails the
        // test.
        EXPECT_EQ(store.writes, 0) << "the agent never stores a password";
        for (const std::u16string& subKey : store.subKeys)
            EXPECT_EQ(subKey, kCredentialsKey);
    }

    // Calls the unlock as the poll does and checks that the references are as they were, whatever
    // path was taken.
    void RunUnlock() {
        UnlockWithSavedPassword(&drive);
        // Exactly one reference before and after: the unlock must neither drop nor add references
        // on any path.
        EXPECT_EQ(drive.references, 1) << "the unlock kept or released a reference";
        for (const std::string& call : drive.calls)
            EXPECT_TRUE(IsUnlockCall(call)) << "the unlock has no business calling " << call;
    }

    std::string UnlockedWithDigest() const {
        // Returns a description instead of a digest when Unlock ran zero or several times, so the
        // EXPECT_EQ failure shows the count.
        if (drive.unlockKeys.size() != 1)
            return "unlock called " + std::to_string(drive.unlockKeys.size()) + " times";
        const auto& key = drive.unlockKeys[0];
        EXPECT_EQ(key.size(), 64u);
        // The key is 64 bytes, of which only the first 32 carry the digest; the last 32 must be
        // zero.
        EXPECT_EQ(Hex(std::span(key).subspan(32)), std::string(64, '0'));
        return Hex(std::span(key).first(32));
    }

    // Gtest builds a new fixture for each test, so facts, calls and stored values never leak from
    // one test to the next.
    test_support::RecordingDrive drive{LockedDrive()};
    FakeCredentialStore store;

  protected:
    // Protected, so derived fixtures can add a clock and a file system to the same layer.
    platform::Platform layer_;
};

struct DerivationCase {
    const char* name;
    // std::nullopt leaves the "block1" fact unset, so the block is unreadable.
    std::optional<std::vector<uint8_t>> block1;
    std::u16string password;
    const char* digest;
};

class UnlockDerivationTest : public UnlockTest,
                             public ::testing::WithParamInterface<DerivationCase> {};

TEST_P(UnlockDerivationTest, HandsTheDerivedKeyToTheDrive) {
    if (GetParam().block1)
        drive.facts["block1"] = Hex(*GetParam().block1);
    RememberPassword(store, drive.Serial(), GetParam().password);
    RunUnlock();
    EXPECT_EQ(UnlockedWithDigest(), GetParam().digest);
}

// The last four cases each break block 1 in one way (no block, last signature byte changed,
// checksum off by one, 511 bytes) and must all fall back to the defaults "KRZ." and 1000.
INSTANTIATE_TEST_SUITE_P(
    Blocks, UnlockDerivationTest,
    ::testing::Values(
        DerivationCase{"Count1000", HashBlock(1000, u"KRZ."), u"secret", kSecretDefaults},
        DerivationCase{"Count0", HashBlock(0, u"KRZ."), u"secret", kSecretOneHash},
        DerivationCase{"NegativeCount", HashBlock(-7, u"KRZ."), u"secret", kSecretOneHash},
        DerivationCase{"Count1", HashBlock(1, u"KRZ."), u"secret", kSecretOneHash},
        DerivationCase{"Count2", HashBlock(2, u"KRZ."), u"secret",
                       "a565779d7cecb369071c51552a5d0d76a66062cf4b0f04924e8052bcca06f71d"},
        DerivationCase{"SaltEndsAtZeroUnit", HashBlock(1000, std::u16string(u"ab\0q", 4)),
                       u"secret",
                       "b16dcf88941ba5cd2fac51c03c1e618f05796212101318ef85f23a0bcd9163c6"},
        DerivationCase{"FourLetterSalt", HashBlock(1000, u"wxyz"), u"secret",
                       "b9a047f3e55aa0c5c3437bb6dc4bdfdb372d006effa83e372a7411f5de3a7431"},
        DerivationCase{"EmptySalt", HashBlock(3, u""), u"secret",
                       "06e5ff207871f6dbbb1a8ba1c3256ab2d4219d72d4313304062ddfafdb8f8318"},
        DerivationCase{"EmptyPassword", HashBlock(1000, u"KRZ."), u"",
                       "373697f435921b2e32d576559a8aeec7c8760f126c36cd39d0f1e3b4945a09e4"},
        DerivationCase{"NonAsciiPassword", HashBlock(1000, u"KRZ."), u"pässwörd€",
                       "7c27225fa16d1bb3535209b847a61dcf95b70d03e667adc9ef212ee6a4fe8a6d"},
        // Block 1 that cannot be used: the defaults "KRZ." and 1000.
        DerivationCase{"BlockUnreadable", std::nullopt, u"secret", kSecretDefaults},
        DerivationCase{"BadSignature", HashBlock(1, u"abcd", 0, 0x48560101), u"secret",
                       kSecretDefaults},
        DerivationCase{"ChecksumOffByOne", HashBlock(1, u"abcd", 1), u"secret", kSecretDefaults},
        DerivationCase{"BlockTooShort", Truncated(HashBlock(1, u"ab"), 511), u"secret",
                       kSecretDefaults}),
    [](const ::testing::TestParamInfo<DerivationCase>& test) { return test.param.name; });

TEST_F(UnlockTest, PasswordEndsAtItsFirstZeroUnit) {
    // 15 units: "secret", a zero unit and "trailing"; the expected digest is that of "secret"
    // alone.
    store.Remember(drive.Serial(), Utf16Le(std::u16string(u"secret\0trailing", 15)));
    RunUnlock();
    EXPECT_EQ(UnlockedWithDigest(), kSecretDefaults);
}

// 600 units do not fit beside the four salt units in the 511-unit message: the password is cut
// to its first 507 units. (A registry value of at most 1024 bytes cannot hold that many, so the
// derivation is called directly.)
TEST(UnlockDerivation, OverlongPasswordIsCutToTheMessage) {
    const std::u16string password(600, u'x');
    uint8_t digest[32];
    // The password is passed as a pointer and a unit count; the output is a bare 32-byte digest,
    // not the 64-byte key.
    saved_password::DeriveUnlockDigest(u"KRZ.", 1000, password.data(), password.size(), digest);
    EXPECT_EQ(Hex(digest), "a17107f0e8804ba42f7f2db834c5130fc25dae232a06de1f544f2dc7829fc2d8");
}

TEST_F(UnlockTest, SameInputsGiveTheSameKey) {
    // The drive has no unlocking digest and stays locked, so the first run forgets the password;
    // it is remembered again before the second run.
    RememberPassword(store, drive.Serial(), u"secret");
    RunUnlock();
    RememberPassword(store, drive.Serial(), u"secret");
    RunUnlock();
    ASSERT_EQ(drive.unlockKeys.size(), 2u);
    EXPECT_EQ(drive.unlockKeys[0], drive.unlockKeys[1]);
}

TEST_F(UnlockTest, RightPasswordUnlocksAndIsKept) {
    drive.facts["unlockKeyDigest"] = kSecretDefaults;
    RememberPassword(store, drive.Serial(), u"secret");
    RunUnlock();
    EXPECT_FALSE(drive.Locked());
    // The exact order: identify the drive, check the lock state, read block 1, unlock, then
    // confirm the lock state.
    EXPECT_EQ(drive.calls, (std::vector<std::string>{"GetSerialNumber", "GetEncryptionState",
                                                     "ReadDriveBlock", "Unlock", "IsLocked"}));
    // The parameter read from bytes 6–7 of the state is the one handed to Unlock.
    EXPECT_EQ(drive.unlockParameters, std::vector<ULONG>{0x1234});
    EXPECT_EQ(store.deletes, 0);
    EXPECT_EQ(store.values.count(drive.Serial()), 1u);
}

TEST_F(UnlockTest, WrongPasswordIsTriedOnceThenForgotten) {
    drive.facts["unlockKeyDigest"] = kSecretDefaults;
    RememberPassword(store, drive.Serial(), u"wrong");
    RunUnlock();
    EXPECT_EQ(UnlockedWithDigest(), kWrongDefaults);
    EXPECT_TRUE(drive.Locked());
    EXPECT_EQ(store.values.count(drive.Serial()), 0u);

    RunUnlock();  // the next poll
    // The second poll finds no value and makes no second attempt, although it still reads and
    // tries one decryption.
    EXPECT_EQ(drive.CallCount("Unlock"), 1);
    EXPECT_EQ(store.unprotects, 2);
    EXPECT_EQ(store.deletes, 1);
}

TEST_F(UnlockTest, UnreadableLockStateAfterTheAttemptCostsThePassword) {
    drive.facts["unlockKeyDigest"] = kSecretDefaults;
    // The confirmation after Unlock fails, and that counts as a failed attempt: the password is
    // deleted.
    drive.facts["fail"] = test_support::DriveFacts::array({"IsLocked"});
    RememberPassword(store, drive.Serial(), u"secret");
    RunUnlock();
    EXPECT_EQ(store.deletes, 1);
    EXPECT_EQ(store.values.count(drive.Serial()), 0u);
}

TEST_F(UnlockTest, DriveNotLockedCostsOnlyTwoQueries) {
    // Not locked (0 and 2), no state at all, and a state one byte short of the 48 bytes; none of
    // them reaches the store.
    for (std::optional<std::vector<uint8_t>> state :
         {std::optional(LockedState(0)), std::optional(LockedState(2)),
          std::optional<std::vector<uint8_t>>(), std::optional(std::vector<uint8_t>(47, 1))}) {
        drive.calls.clear();
        if (state)
            drive.facts["encryptionState"] = Hex(*state);
        else
            drive.facts.erase("encryptionState");
        RememberPassword(store, drive.Serial(), u"secret");
        RunUnlock();
        EXPECT_EQ(drive.calls, (std::vector<std::string>{"GetSerialNumber", "GetEncryptionState"}));
    }
    // Although a password is remembered on every pass, none is read or decrypted.
    EXPECT_EQ(store.reads, 0);
    EXPECT_EQ(store.unprotects, 0);
}

// An array is measured by its element count also when its lower bound lies so near an end of the
// LONG range that the upper bound wraps around (found by the saved-password fuzzer: an empty array
// at the lowest bound was taken for four billion elements, a full one near the highest for none).
TEST_F(UnlockTest, ArraysWithBoundsNearTheEndsOfTheRangeAreMeasuredByTheirElements) {
    drive.facts["unlockKeyDigest"] =
        "a565779d7cecb369071c51552a5d0d76a66062cf4b0f04924e8052bcca06f71d";
    drive.facts["block1"] = Hex(HashBlock(2, u"KRZ."));
    drive.arrayLowerBound = std::numeric_limits<LONG>::max() - 10;
    RememberPassword(store, drive.Serial(), u"secret");
    RunUnlock();
    EXPECT_FALSE(drive.Locked()) << "state and block 1 were not read";

    drive.calls.clear();
    // An empty state at the lowest bound must read as empty, so the run stops after the two
    // queries.
    drive.facts["encryptionState"] = Hex(std::vector<uint8_t>{});
    drive.arrayLowerBound = std::numeric_limits<LONG>::min();
    RunUnlock();
    EXPECT_EQ(drive.calls, (std::vector<std::string>{"GetSerialNumber", "GetEncryptionState"}));
}

TEST_F(UnlockTest, NoRememberedPasswordCostsOneFailedDecryption) {
    // With no value stored, one read and one failed decryption follow, and the drive gets no
    // further calls.
    RunUnlock();
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.unprotects, 1);
    EXPECT_EQ(drive.CallCount("ReadDriveBlock"), 0);
    EXPECT_EQ(drive.CallCount("Unlock"), 0);
    EXPECT_EQ(store.deletes, 0);
}

TEST_F(UnlockTest, ValueThatDoesNotDecryptIsLeftAlone) {
    // Three raw bytes that the fake cannot decrypt; the value must stay in place.
    store.values[drive.Serial()] = {1, 2, 3};
    RunUnlock();
    EXPECT_EQ(store.unprotects, 1);
    EXPECT_EQ(drive.CallCount("Unlock"), 0);
    EXPECT_EQ(store.values.count(drive.Serial()), 1u);
}

// A value larger than the 1024 bytes the agent reads is not the user's password as stored: it is
// neither decrypted nor deleted.
TEST_F(UnlockTest, OversizedValueIsNeitherDecryptedNorDeleted) {
    // 1100 bytes exceeds the 1024 the agent reads.
    store.Remember(drive.Serial(), std::vector<uint8_t>(1100, 'a'));
    RunUnlock();
    EXPECT_EQ(store.unprotects, 0);
    EXPECT_EQ(drive.CallCount("Unlock"), 0);
    EXPECT_EQ(store.values.count(drive.Serial()), 1u);
}

TEST_F(UnlockTest, FailedSerialQueryUsesTheTextTheServiceLeft) {
    // The query fails and the serial text stays empty; the password remembered under the empty
    // serial is tried once and, being wrong, deleted.
    drive.facts["serial"] = "";
    drive.facts["fail"] = test_support::DriveFacts::array({"GetSerialNumber"});
    RememberPassword(store, u"", u"wrong");
    RunUnlock();
    EXPECT_EQ(drive.CallCount("Unlock"), 1);
    EXPECT_EQ(store.values.count(u""), 0u);
}

}  // namespace

// A block that asks for more hashes than the agent attempts: the drive stays locked, its password
// is kept, and the log says why once per drive.
class UnlockIterationBoundTest : public UnlockTest {
  protected:
    // Log file path components; Log reads the file at this folder joined with the name passed to
    // CreateInstance.
    static constexpr char16_t kLogFolder[] = u"C:\\Logs";
    void SetUp() override {
        // The base SetUp installs the layer first; the clock and files are then set on that same
        // layer before the log is created.
        UnlockTest::SetUp();
        layer_.clock = &clock_;
        layer_.files = &files_;
        ApplicationLog::CreateInstance(kLogFolder, u"HVVazozAdivu.log");
    }
    void TearDown() override {
        // The log goes before the base TearDown uninstalls the layer it writes through.
        ApplicationLog::DeleteInstance();
        UnlockTest::TearDown();
    }
    std::string Log() { return files_.files[u"C:\\Logs\\HVVazozAdivu.log"]; }

    test_support::FakeClock clock_;
    test_support::FakeFileSystem files_;
};

TEST_F(UnlockIterationBoundTest, ACountAboveTheBoundIsNotAttemptedAndKeepsThePassword) {
    drive.facts["serial"] = "SN-BOUND-1";
    // One above the bound; the expected log line shows the bound as 1000000.
    drive.facts["block1"] = Hex(HashBlock(saved_password::kMaxIterations + 1, u"KRZ."));
    RememberPassword(store, drive.Serial(), u"secret");

    RunUnlock();
    // Two polls, so the test can check that the reason is logged only once for the same drive.
    RunUnlock();

    EXPECT_EQ(drive.CallCount("Unlock"), 0);
    EXPECT_EQ(store.deletes, 0);
    EXPECT_EQ(store.values.count(drive.Serial()), 1u);
    std::string log = Log();
    const std::string line =
        "> UnlockWithSavedPassword: drive SN-BOUND-1 asks for 1000001 iterations, more than "
        "1000000; not unlocked\r\n";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from just past the first match finds any second copy of the line.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once per drive";
}
