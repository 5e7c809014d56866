// posix layer: platform::ICredentialStore — the registry as a folder tree under the machine root
// and the data-protection stand-in (AES-256-GCM with a per-user key).
#include "posix/credentials_posix.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "machine/description.h"
#include "platform/windows_errors.h"
#include "posix/errors_posix.h"
#include "posix/fd_io.h"
#include "posix/scoped_fd.h"

namespace posix_layer {

namespace {

// ---- Names --------------------------------------------------------------------------------

bool IsSafeNameByte(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also matches the string's terminating NUL, so a zero byte would pass without the
    // explicit check; it is escaped instead.
    return std::strchr(" -_.+,=(){}[]~!", c) != nullptr && c != '\0';
}

// Two upper-case hex digits of the byte: a backslash (0x5C) becomes "%5C" and a slash "%2F", so no
// encoded name holds a path separator.
void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

// "Software\\Halvorn\\HV Zaduvezur\\Credentials\\" -> Software/Halvorn/HV Zaduvezur/Credentials
std::filesystem::path KeyFolder(std::u16string_view subKey) {
    std::filesystem::path folder;
    size_t start = 0;
    // The <= lets the loop take the segment after the last backslash too, and empty segments from
    // doubled or trailing backslashes are skipped. For "A\\B\\" (size 4) the turns give A, then B,
    // then an empty segment at 4, and start 5 ends the loop.
    while (start <= subKey.size()) {
        size_t end = subKey.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = subKey.size();
        if (end > start)
            folder /= EncodeRegistryName(subKey.substr(start, end - start));
        start = end + 1;
    }
    return folder;
}

std::string UnixUserName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name)
        return entry->pw_name;
    // Without a passwd entry the name is built from the numeric id, as "uid1000" for uid 1000.
    return "uid" + std::to_string(::geteuid());
}

std::string SessionUserOrUnixUser(const Machine& machine) {
    std::string user = hv_machine::SessionUser(machine.Description());
    // An empty session user falls back to the Unix user.
    return user.empty() ? UnixUserName() : user;
}

// ---- Files ----------------------------------------------------------------------------------

// Writes a new file beside `target` and links it into place: the result is the whole file or
// nothing. With `replace`, an existing target is replaced; without it, an existing target wins
// and EEXIST is returned. Returns 0 or an errno value.
int PublishFile(const std::filesystem::path& target, const uint8_t* data, size_t size, mode_t mode,
                bool replace) {
    // mkstemp's template sits beside the target, so the later rename or link stays within one file
    // system.
    std::string temp = target.string() + ".XXXXXX";
    ScopedFd fd(::mkstemp(temp.data()));
    if (!fd.IsOpen())
        return errno;
    int error = 0;
    // fchmod sets the exact mode whatever the umask, and fsync makes the data durable before any
    // name points at it. errno is taken here, before the close can change it.
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), data, size) || ::fsync(fd.Get()) != 0)
        error = errno;
    fd.Reset();
    // Only a fully written file is published. The temporary name is unlinked afterwards in every
    // case: after a link the target keeps the data, and after a rename that name is already gone.
    if (error == 0) {
        // With replace, rename swaps the target in one step. Without it, link fails with EEXIST
        // when the target exists, so a file published first is never overwritten.
        if (replace) {
            if (::rename(temp.c_str(), target.c_str()) != 0)
                error = errno;
        } else if (::link(temp.c_str(), target.c_str()) != 0) {
            error = errno;
        }
    }
    ::unlink(temp.c_str());
    return error;
}

// ---- Protection -----------------------------------------------------------------------------

constexpr uint8_t kBlobMagic[4] = {'H', 'V', 'D', 'P'};
constexpr uint8_t kBlobVersion = 1;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 4 magic bytes + 1 version byte + 12 nonce bytes = 17.
constexpr size_t kHeaderBytes = sizeof kBlobMagic + 1 + kNonceBytes;
constexpr size_t kKeyBytes = 32;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

int ToInt(size_t size) {
    return static_cast<int>(size);
}

// Blob: "HVDP", version 1, 12-byte nonce, ciphertext, 16-byte tag. The header is authenticated
// as associated data, so a changed version or nonce fails like a changed ciphertext.
std::optional<std::vector<uint8_t>> Seal(const uint8_t* key, const uint8_t* plaintext,
                                         size_t size) {
    // Keeps the whole blob within int range, the length type of the OpenSSL calls.
    if (size > static_cast<size_t>(INT32_MAX) - kHeaderBytes - kTagBytes)
        return std::nullopt;
    // A 10-byte plaintext gives 17 + 10 + 16 = 43 bytes.
    std::vector<uint8_t> blob(kHeaderBytes + size + kTagBytes);
    std::memcpy(blob.data(), kBlobMagic, sizeof kBlobMagic);
    blob[sizeof kBlobMagic] = kBlobVersion;
    uint8_t* nonce = blob.data() + sizeof kBlobMagic + 1;
    // Each blob gets a fresh random nonce, since GCM must never reuse a nonce under one key.
    if (RAND_bytes(nonce, ToInt(kNonceBytes)) != 1)
        return std::nullopt;

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The IV length is set before the key and nonce are given. The update with a null output feeds
    // the header as associated data.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kNonceBytes), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, blob.data(), ToInt(kHeaderBytes)) != 1) {
        return std::nullopt;
    }
    uint8_t* ciphertext = blob.data() + kHeaderBytes;
    // An empty plaintext skips the update and yields a blob of header and tag only.
    if (size > 0 &&
        EVP_EncryptUpdate(context.get(), ciphertext, &length, plaintext, ToInt(size)) != 1) {
        return std::nullopt;
    }
    // GCM's final step writes no bytes, so the tag is then written where the ciphertext ends,
    // filling the blob's last 16 bytes.
    if (EVP_EncryptFinal_ex(context.get(), ciphertext + size, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, ToInt(kTagBytes),
                            ciphertext + size) != 1) {
        return std::nullopt;
    }
    return blob;
}

std::optional<platform::SecretBytes> Open(const uint8_t* key, const uint8_t* blob, size_t size) {
    // The shortest blob is 33 bytes (header and tag around an empty ciphertext); magic and version
    // are checked before any decryption.
    if (size < kHeaderBytes + kTagBytes || size > static_cast<size_t>(INT32_MAX) ||
        std::memcmp(blob, kBlobMagic, sizeof kBlobMagic) != 0 ||
        blob[sizeof kBlobMagic] != kBlobVersion) {
        return std::nullopt;
    }
    const uint8_t* nonce = blob + sizeof kBlobMagic + 1;
    const uint8_t* ciphertext = blob + kHeaderBytes;
    const size_t ciphertextBytes = size - kHeaderBytes - kTagBytes;
    uint8_t tag[kTagBytes];
    // The tag is copied into a writable buffer for the SET_TAG call.
    std::memcpy(tag, ciphertext + ciphertextBytes, kTagBytes);

    CipherContext context(EVP_CIPHER_CTX_new());
    platform::SecretBytes plaintext(ciphertextBytes);
    int length = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, ToInt(kNonceBytes), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, blob, ToInt(kHeaderBytes)) != 1) {
        return std::nullopt;
    }
    if (ciphertextBytes > 0 && EVP_DecryptUpdate(context.get(), plaintext.data(), &length,
                                                 ciphertext, ToInt(ciphertextBytes)) != 1) {
        return std::nullopt;
    }
    uint8_t finalBlock[16];
    // The expected tag must be set before the final step, which is where a mismatch in header,
    // ciphertext or tag is reported.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, ToInt(kTagBytes), tag) != 1 ||
        EVP_DecryptFinal_ex(context.get(), finalBlock, &length) != 1) {
        return std::nullopt;  // plaintext is wiped on the way out
    }
    return plaintext;
}

}  // namespace

std::string EncodeRegistryName(std::u16string_view name) {
    // Because '@' is not a safe byte, a real name "@" encodes as "%40" and cannot collide with the
    // default value's "@".
    if (name.empty())
        return "@";
    const std::string utf8 = text::ToUtf8KeepingLoneSurrogates(name);
    // A name of only dots would otherwise be "." or "..", the folder itself or its parent: ".."
    // becomes "%2E%2E", while "a.b" keeps its dot.
    const bool onlyDots = utf8.find_first_not_of('.') == std::string::npos;
    std::string out;
    for (unsigned char c : utf8) {
        if (IsSafeNameByte(c) && !(onlyDots && c == '.'))
            out.push_back(static_cast<char>(c));
        else
            AppendEscaped(out, c);
    }
    return out;
}

PosixCredentialStore::PosixCredentialStore(Machine& machine)
    : PosixCredentialStore(machine, SessionUserOrUnixUser(machine)) {}

// hive_ is built from user_, which works because user_ is declared before hive_ and so is
// initialized first.
PosixCredentialStore::PosixCredentialStore(Machine& machine, std::string user)
    : machine_(machine),
      user_(std::move(user)),
      hive_(hv_machine::CurrentSession(machine.Description()).is_object()
                ? machine.Root() / "registry" / "HKU" / EncodeRegistryName(text::FromUtf8(user_))
                : machine.Root() / "registry" / "HKCU") {}

std::filesystem::path PosixCredentialStore::UserValuePath(std::u16string_view subKey,
                                                          std::u16string_view valueName) const {
    return hive_ / KeyFolder(subKey) / EncodeRegistryName(valueName);
}

std::filesystem::path PosixCredentialStore::KeyFilePath() const {
    return machine_.Root() / "dpapi" / (EncodeRegistryName(text::FromUtf8(user_)) + ".key");
}

platform::ValueRead PosixCredentialStore::ReadUserValue(std::u16string_view subKey,
                                                        std::u16string_view valueName,
                                                        size_t maxBytes) {
    platform::ValueRead result;
    const auto path = UserValuePath(subKey, valueName);
    // O_NOFOLLOW refuses a symbolic link in the value's own place.
    ScopedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.IsOpen()) {
        const uint32_t error = WindowsErrorFromErrno(errno);
        // A name too long for a file name can never have been stored.
        result.status =
            error == platform::kErrorFileNotFound || error == platform::kErrorFilenameTooLong
                ? platform::ValueReadStatus::NotFound
                : platform::ValueReadStatus::Failed;
        return result;
    }
    struct stat info {};
    // A folder or other non-regular entry returns the result as first built, with no data.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    const size_t size = static_cast<size_t>(info.st_size);
    // The size is checked before any allocation, so an oversized file is never read.
    if (size > maxBytes) {
        result.status = platform::ValueReadStatus::TooLarge;
        return result;
    }
    platform::SecretBytes data(size);
    if (!ReadExactly(file.Get(), data.data(), size))
        return result;
    result.status = platform::ValueReadStatus::Ok;
    result.data = std::move(data);
    return result;
}

uint32_t PosixCredentialStore::WriteUserValue(std::u16string_view subKey,
                                              std::u16string_view valueName, const uint8_t* data,
                                              size_t size) {
    const auto path = UserValuePath(subKey, valueName);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return WindowsErrorFromErrno(error.value(), ErrnoContext::CreateDirectory);
    const int failure = PublishFile(path, data, size, 0600, /*replace=*/true);
    // A PublishFile result of 0 maps to 0, the success value.
    return WindowsErrorFromErrno(failure, ErrnoContext::CreateFile);
}

uint32_t PosixCredentialStore::DeleteUserValue(std::u16string_view subKey,
                                               std::u16string_view valueName) {
    const auto path = UserValuePath(subKey, valueName);
    if (::unlink(path.c_str()) == 0)
        return 0;
    const uint32_t error = WindowsErrorFromErrno(errno);
    // A name too long to be a file cannot exist, so deleting it reports file not found, like an
    // absent one.
    return error == platform::kErrorFilenameTooLong ? platform::kErrorFileNotFound : error;
}

// The key file must be the user's own: a regular file of 32 bytes that nobody else may read.
// A key that others could have read protects nothing, so it is refused rather than used.
std::optional<platform::SecretBytes> PosixCredentialStore::LoadKey(bool createIfMissing) {
    const auto path = KeyFilePath();
    // Only Protect creates a key; Unprotect reads an existing one.
    if (createIfMissing) {
        std::error_code error;
        // The folder is created if needed and then narrowed to the owner (0700). The chmod's
        // result is not checked, because the key file's own checks below decide.
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return std::nullopt;
        ::chmod(path.parent_path().c_str(), 0700);
        if (::access(path.c_str(), F_OK) != 0) {
            platform::SecretBytes fresh(kKeyBytes);
            if (RAND_bytes(fresh.data(), ToInt(kKeyBytes)) != 1)
                return std::nullopt;
            // Without replace, two processes creating a key at once both end up with the one
            // published first; the loser's EEXIST is accepted.
            const int failure =
                PublishFile(path, fresh.data(), fresh.size(), 0600, /*replace=*/false);
            if (failure != 0 && failure != EEXIST)
                return std::nullopt;
        }
    }
    // A key that was just created is still reopened, so every key passes the same checks.
    ScopedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.IsOpen())
        return std::nullopt;
    struct stat info {};
    // The key is refused unless it is a regular file of exactly 32 bytes, has no group or other
    // permission bits, and is owned by the effective user.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(kKeyBytes) || (info.st_mode & 077) != 0 ||
        info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    platform::SecretBytes key(kKeyBytes);
    if (!ReadExactly(file.Get(), key.data(), kKeyBytes))
        return std::nullopt;
    return key;
}

std::optional<platform::SecretBytes> PosixCredentialStore::Unprotect(const uint8_t* blob,
                                                                     size_t size) {
    // No key is created here: a missing key means no blob could have been sealed for this user, so
    // the call just fails.
    auto key = LoadKey(/*createIfMissing=*/false);
    if (!key)
        return std::nullopt;
    return Open(key->data(), blob, size);
}

std::optional<std::vector<uint8_t>> PosixCredentialStore::Protect(const uint8_t* plaintext,
                                                                  size_t size) {
    auto key = LoadKey(/*createIfMissing=*/true);
    if (!key)
        return std::nullopt;
    return Seal(key->data(), plaintext, size);
}

}  // namespace posix_layer
