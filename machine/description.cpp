// The machine description's accessors (description.h).
#include "machine/description.h"

#include <cstdlib>

namespace hv_machine {

namespace {

// One shared static null lets every lookup return a reference on a miss without allocating.
// Callers then see a value that is none of string, number, boolean, object or array.
const Json& Null() {
    static const Json null;
    return null;
}

// The case mapping is pure ASCII arithmetic and does not depend on the C locale, so volume keys
// compare the same everywhere.
char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerLetter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr const char* kForbiddenInUserNames = "\\/:*?\"<>|";

// The "sessions" entry with this "id"; null when the table does not list it.
const Json& SessionEntry(const Json& description, int64_t id) {
    // If sessions is not an array, nothing matches. An entry without an integer id is read as -1,
    // so it matches only when -1 is sought. The first matching entry wins over later duplicates.
    const Json& sessions = At(description, "sessions");
    if (!sessions.is_array())
        return Null();
    for (const Json& session : sessions) {
        if (Integer(session, "id", -1) == id)
            return session;
    }
    return Null();
}

// `name` of the session's entry when it has one, else `topLevelName` of the description.
const Json& ValueOfSession(const Json& description, const Json& session, std::string_view name,
                           std::string_view topLevelName) {
    // The session's own key wins whenever it exists, even when its value is null or of the wrong
    // type; only an absent key falls back to the top level.
    if (session.is_object() && session.contains(name))
        return At(session, name);
    return At(description, topLevelName);
}

}  // namespace

// Walks slash-separated names: "driveService/instance" steps into driveService, then into
// instance. An empty path returns `from` itself. A missing name, or a value on the way that is not
// an object, yields the shared null.
const Json& At(const Json& from, std::string_view path) {
    const Json* at = &from;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!at->is_object())
            return Null();
        auto it = at->find(name);
        if (it == at->end())
            return Null();
        at = &*it;
    }
    return *at;
}

std::string String(const Json& from, std::string_view path, std::string fallback) {
    const Json& value = At(from, path);
    return value.is_string() ? value.get<std::string>() : fallback;
}

int64_t Integer(const Json& from, std::string_view path, int64_t fallback) {
    const Json& value = At(from, path);
    return value.is_number_integer() ? value.get<int64_t>() : fallback;
}

uint64_t Unsigned(const Json& from, std::string_view path, uint64_t fallback) {
    const Json& value = At(from, path);
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    // Negative integers wrap through the cast, so -1 reads as 18446744073709551615.
    return value.is_number_integer() ? static_cast<uint64_t>(value.get<int64_t>()) : fallback;
}

bool Boolean(const Json& from, std::string_view path, bool fallback) {
    const Json& value = At(from, path);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

bool ListNames(const Json& from, std::string_view path, std::string_view operation) {
    const Json& list = At(from, path);
    if (!list.is_array())
        return false;
    for (const Json& name : list) {
        if (name.is_string() && name.get_ref<const std::string&>() == operation)
            return true;
    }
    return false;
}

const Json& Volume(const Json& description, char letter) {
    const Json& volumes = At(description, "volumes");
    if (!IsLetter(letter) || !volumes.is_object())
        return Null();
    // The upper-case key is tried first, so when both "d" and "D" are objects, "D" is returned. A
    // key whose value is not an object is skipped.
    for (char key : {UpperLetter(letter), LowerLetter(letter)}) {
        auto it = volumes.find(std::string(1, key));
        if (it != volumes.end() && it->is_object())
            return *it;
    }
    return Null();
}

std::string VolumeLetters(const Json& description) {
    std::string letters;
    const Json& volumes = At(description, "volumes");
    if (!volumes.is_object())
        return letters;
    // Only single-letter keys from C to Y are listed, upper-cased and without duplicates. For
    // example, keys d, D, A, Z and e give "DE".
    for (const auto& entry : volumes.items()) {
        const std::string& key = entry.key();
        if (key.size() != 1 || !IsLetter(key[0]))
            continue;
        char letter = UpperLetter(key[0]);
        if (letter >= 'C' && letter <= 'Y' && letters.find(letter) == std::string::npos)
            letters += letter;
    }
    return letters;
}

int64_t CurrentSessionId(const Json& description) {
    return SessionIdOf(std::getenv(kSessionVariable), description);
}

int64_t SessionIdOf(const char* variable, const Json& description) {
    // The variable must be a whole decimal number. An empty value, no digits at all, or a trailing
    // character as in "2x" falls back to the description's sessionId.
    if (variable != nullptr && *variable != '\0') {
        char* end = nullptr;
        long long id = std::strtoll(variable, &end, 10);
        if (end != variable && *end == '\0')
            return id;
    }
    return DefaultSessionId(description);
}

// The fallback of 1 also applies when sessionId is present but is not an integer.
int64_t DefaultSessionId(const Json& description) {
    return Integer(description, "sessionId", 1);
}

const Json& CurrentSession(const Json& description) {
    return SessionEntry(description, CurrentSessionId(description));
}

const Json& SessionValue(const Json& description, std::string_view name,
                         std::string_view topLevelName) {
    return ValueOfSession(description, SessionEntry(description, CurrentSessionId(description)),
                          name, topLevelName);
}

std::string SessionUser(const Json& description) {
    return UserOfSession(description, CurrentSessionId(description));
}

std::string UserOfSession(const Json& description, int64_t id) {
    // A user that is not a string gives an empty name. This includes a null in the session entry,
    // which hides any top-level user.
    const Json& user = ValueOfSession(description, SessionEntry(description, id), "user", "user");
    return user.is_string() ? user.get<std::string>() : std::string();
}

std::string DriveServiceState(const Json& description) {
    const Json& service = At(description, "driveService");
    // A missing driveService object reads as "absent"; an object without a string state reads as
    // "running".
    return service.is_object() ? String(service, "state", "running") : "absent";
}

int64_t DriveServiceInstance(const Json& description) {
    return Integer(description, "driveService/instance", 1);
}

std::optional<int64_t> SessionConnectState(const Json& description) {
    const Json& session = CurrentSession(description);
    // When neither key is present, the state is 0. When a key is present but its value is not an
    // integer, the result is nullopt, so callers can tell a malformed value from an absent one.
    const bool given = (session.is_object() && session.contains("connectState")) ||
                       description.contains("sessionConnectState");
    if (!given)
        return 0;
    const Json& state = SessionValue(description, "connectState", "sessionConnectState");
    if (!state.is_number_integer())
        return std::nullopt;
    return state.get<int64_t>();
}

std::string Power(const Json& description) {
    return String(description, "power", "running");
}

// An acceptable name gives an empty string; a fault gives a phrase that starts with "it". The
// checks run in order, so ".." reports dots and spaces before any check of single characters.
std::string UserNameFault(std::string_view name) {
    if (name.empty())
        return "it is empty";
    if (name.find_first_not_of(". ") == std::string_view::npos)
        return "it is made only of dots and spaces";
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return "it holds a control character";
        if (std::string_view(kForbiddenInUserNames).find(c) != std::string_view::npos)
            return std::string("it holds '") + c + "'";
    }
    return {};
}

std::string SessionUserError(const Json& description) {
    // A user that is absent or not a string gives no error.
    const Json& user = SessionValue(description, "user", "user");
    if (!user.is_string())
        return {};
    const std::string name = user.get<std::string>();
    const std::string fault = UserNameFault(name);
    if (name.empty() || fault.empty())
        return {};  // an empty name is no name: the Unix user's is taken
    return "the user name \"" + name + "\" of session " +
           std::to_string(CurrentSessionId(description)) + " is not one Windows accepts (" + fault +
           "): correct it in machine.json";
}

}  // namespace hv_machine
