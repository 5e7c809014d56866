/*
 * Either prints a password's unlock-key digest or stores the password, protected, as the current
 * user's registry value named by a drive serial. Run parses the command line, reads the password
 * into a SecretText that holds it as UTF-8 and UTF-16 and wipes both when destroyed, then branches
 * on --digest. The credential store comes from a factory passed in by the caller and is opened
 * only when storing, so a digest never touches it. Exit status is 0 on success, 1 when protecting
 * or writing fails and 2 for a bad command line.
 */
#include "tools/protect-password/protect_password.h"

#include <charconv>
#include <cstdio>
#include <istream>
#include <ostream>

#include "base/text.h"
#include "com/drive_data_layout.h"
#include "service/saved_password_unlock.h"

namespace protect_password {

namespace {

constexpr char kUsage[] =
    "usage: protect-password <serial> <password|->\n"
    "       protect-password --digest <serial> <password|-> [--iterations N] [--salt S]\n"
    "\n"
    "Remembers <password> for the drive <serial> for the current user, as a protected value\n"
    "under HKEY_CURRENT_USER\\Software\\Halvorn\\HV Zaduvezur\\Credentials\\. With \"-\" the\n"
    "password is the first line of standard input (keeps it off the command line).\n"
    "--digest prints the hex unlock-key digest of the password instead (the drive's salt and\n"
    "iteration count; defaults \"KRZ.\" and 1000), as a drive description's unlockKeyDigest.\n";

// A password held as text: wiped when it goes away.
class SecretText {
  public:
    SecretText() = default;
    // Copying is deleted so each password lives in one object, the one whose destructor wipes it.
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    // Both encodings are wiped because ReadPassword fills both; the UTF-16 one covers two bytes
    // per unit.
    ~SecretText() {
        SecureWipe(utf8.data(), utf8.size());
        SecureWipe(utf16.data(), utf16.size() * sizeof(char16_t));
    }
    std::string utf8;
    std::u16string utf16;
};

struct Options {
    bool digest = false;
    std::string serial;
    std::string password;  // "-": read from standard input
    drive_data::PasswordHashParameters parameters;
};

bool ParseIterations(const std::string& text, int32_t& into) {
    const char* end = text.data() + text.size();
    // The number must use the whole text, so "10x" or "" fails, and a value beyond int32_t's range
    // fails with result_out_of_range.
    auto [last, error] = std::from_chars(text.data(), end, into);
    return error == std::errc() && last == end && !text.empty();
}

// The salt a drive can hold: at most four UTF-16 units, none of them zero.
bool ParseSalt(const std::string& text, std::u16string& into) {
    into = text::FromUtf8(text);
    // "KRZ." is four units and passes; "abcde" is five and fails.
    return into.size() <= drive_data::kBlock1SaltUnits && into.find(u'\0') == std::u16string::npos;
}

bool ParseOptions(const std::vector<std::string>& arguments, Options& options,
                  std::ostream& errors) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "--salt" as the last argument has no value, so it falls through to the next branch and
        // is reported as an unknown option.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--digest") {
            options.digest = true;
        } else if (argument == "--iterations" && hasValue) {
            if (!ParseIterations(arguments[++i], options.parameters.iterations)) {
                errors << "protect-password: --iterations takes a signed 32-bit number\n";
                return false;
            }
        } else if (argument == "--salt" && hasValue) {
            if (!ParseSalt(arguments[++i], options.parameters.salt)) {
                errors << "protect-password: --salt takes at most four characters\n";
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
            errors << "protect-password: unknown option " << argument << "\n";
            return false;
        } else {
            positional.push_back(argument);
        }
    }
    // A wrong count gets no message of its own; Run then prints the usage text.
    if (positional.size() != 2)
        return false;
    // Without --digest the whole command line must be the two positionals, so "s1 pw --salt ab"
    // (four arguments) is refused here.
    if (!options.digest && (arguments.size() != 2)) {
        errors << "protect-password: --iterations and --salt go with --digest\n";
        return false;
    }
    options.serial = positional[0];
    options.password = positional[1];
    return true;
}

void ReadPassword(const Options& options, std::istream& input, SecretText& password) {
    if (options.password != "-") {
        password.utf8 = options.password;
    } else {
        // getline drops the '\n'; a trailing '\r' from CRLF input is dropped too, so "pw\r\n"
        // gives "pw".
        std::getline(input, password.utf8);
        if (!password.utf8.empty() && password.utf8.back() == '\r')
            password.utf8.pop_back();
    }
    // Both the digest and the stored plaintext are built from this UTF-16 form.
    password.utf16 = text::FromUtf8(password.utf8);
}

std::string Hex(const uint8_t* bytes, size_t size) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        // A three-byte buffer holds two digits and the terminator, so 0x0a becomes "0a" and the 32
        // digest bytes give 64 characters.
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

int PrintDigest(const Options& options, const SecretText& password, std::ostream& output) {
    uint8_t digest[32];
    saved_password::DeriveUnlockDigest(options.parameters.salt, options.parameters.iterations,
                                       password.utf16.data(), password.utf16.size(), digest);
    output << Hex(digest, sizeof digest) << "\n";
    // The digest is derived from the password, so it is wiped once printed.
    SecureWipe(digest, sizeof digest);
    return 0;
}

// The plaintext is the password in UTF-16LE without a terminator, as the password app stores it.
int StorePassword(const Options& options, const SecretText& password, const StoreFactory& openStore,
                  std::ostream& errors) {
    // Each unit is written low byte first, so 'é' (U+00E9) becomes E9 00.
    platform::SecretBytes plaintext(password.utf16.size() * 2);
    for (size_t i = 0; i < password.utf16.size(); ++i) {
        plaintext.data()[2 * i] = static_cast<uint8_t>(password.utf16[i] & 0xFF);
        plaintext.data()[2 * i + 1] = static_cast<uint8_t>(password.utf16[i] >> 8);
    }
    std::unique_ptr<platform::ICredentialStore> store = openStore();
    auto blob = store->Protect(plaintext.data(), plaintext.size());
    if (!blob) {
        errors << "protect-password: the password could not be protected\n";
        return 1;
    }
    // Checked before writing, so a blob the agent could not read back is never stored.
    if (blob->size() > saved_password::kMaxRegistryBytes) {
        errors << "protect-password: the password is too long: protected it takes " << blob->size()
               << " bytes, the agent reads at most " << saved_password::kMaxRegistryBytes << "\n";
        return 1;
    }
    // The value's name is the serial in UTF-16 under kCredentialsKey; a nonzero result is the
    // error code that gets printed.
    const uint32_t error =
        store->WriteUserValue(saved_password::kCredentialsKey, text::FromUtf8(options.serial),
                              blob->data(), blob->size());
    if (error != 0) {
        errors << "protect-password: the registry value could not be written (error " << error
               << ")\n";
        return 1;
    }
    return 0;
}

}  // namespace

int Run(const std::vector<std::string>& arguments, const StoreFactory& openStore,
        std::istream& input, std::ostream& output, std::ostream& errors) {
    Options options;
    // Any specific message from ParseOptions comes first, then the usage text, with status 2.
    if (!ParseOptions(arguments, options, errors)) {
        errors << kUsage;
        return 2;
    }
    SecretText password;
    ReadPassword(options, input, password);
    if (options.digest)
        return PrintDigest(options, password, output);
    return StorePassword(options, password, openStore, errors);
}

}  // namespace protect_password
