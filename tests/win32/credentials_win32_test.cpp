// Remembered passwords on Win32: the current user's registry through the shell helpers and the
// data-protection API, with real blobs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/credentials_win32.h"

namespace {

// A key of the test's own, removed afterwards, so the user's real remembered passwords stay
// untouched.
std::u16string TestKey() {
    const std::wstring id = std::to_wstring(::GetCurrentProcessId());
    return u"Software\\Halvorn\\HV Zaduvezur\\CredentialsTest" +
           std::u16string(reinterpret_cast<const char16_t*>(id.c_str())) + u"\\";
}

std::vector<uint8_t> Plain(const platform::SecretBytes& secret) {
    return {secret.data(), secret.data() + secret.size()};
}

class CredentialsWin32Test : public ::testing::Test {
  protected:
    ~CredentialsWin32Test() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(key.c_str()));
    }

    std::unique_ptr<platform::ICredentialStore> store = win32_layer::MakeCredentialStore();
    const std::u16string key = TestKey();
};

TEST_F(CredentialsWin32Test, ProtectedPasswordRoundTripsThroughTheRegistry) {
    const std::vector<uint8_t> password = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
    auto blob = store->Protect(password.data(), password.size());
    ASSERT_TRUE(blob.has_value());
    ASSERT_LE(blob->size(), 1024u);
    ASSERT_EQ(store->WriteUserValue(key, u"SN0001", blob->data(), blob->size()), 0u);

    platform::ValueRead read = store->ReadUserValue(key, u"SN0001", 1024);
    ASSERT_EQ(read.status, platform::ValueReadStatus::Ok);
    EXPECT_EQ(read.data.size(), blob->size());
    auto plaintext = store->Unprotect(read.data.data(), read.data.size());
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(Plain(*plaintext), password);

    EXPECT_EQ(store->DeleteUserValue(key, u"SN0001"), 0u);
    EXPECT_EQ(store->ReadUserValue(key, u"SN0001", 1024).status,
              platform::ValueReadStatus::NotFound);
    EXPECT_EQ(store->DeleteUserValue(key, u"SN0001"), 2u);  // ERROR_FILE_NOT_FOUND
}

TEST_F(CredentialsWin32Test, ValueLargerThanTheLimitIsReportedTooLarge) {
    const std::vector<uint8_t> data(1025, 7);
    ASSERT_EQ(store->WriteUserValue(key, u"big", data.data(), data.size()), 0u);
    EXPECT_EQ(store->ReadUserValue(key, u"big", 1024).status, platform::ValueReadStatus::TooLarge);
}

TEST_F(CredentialsWin32Test, ChangedOrForeignBlobDoesNotDecrypt) {
    const std::vector<uint8_t> password = {'p', 0, 'w', 0};
    auto blob = store->Protect(password.data(), password.size());
    ASSERT_TRUE(blob.has_value());
    // The blob ends with the encrypted data, its length and the check value (Wine, like Windows,
    // does not check every header byte, so the test changes bytes of the tail only).
    for (size_t position : {blob->size() - 25, blob->size() - 1}) {
        auto tampered = *blob;
        tampered[position] ^= 0x01;
        EXPECT_FALSE(store->Unprotect(tampered.data(), tampered.size()).has_value()) << position;
    }
    const std::vector<uint8_t> zeros(1024, 0);
    EXPECT_FALSE(store->Unprotect(zeros.data(), zeros.size()).has_value());
}

}  // namespace
