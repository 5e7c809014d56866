// The machine description read one way: every reader of machine.json, in the posix layer and in
// the Windows drive-service stand-in, looks values up through these functions
// (docs/host-machine.md lists the fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv_machine {

using Json = nlohmann::json;

// The value below `from` at `path`, member names separated by '/' ("driveService/state"); a null
// value when a step is missing or not an object.
const Json& At(const Json& from, std::string_view path);

// Typed readers: the value at `path`, or `fallback` when it is missing or of another type.
std::string String(const Json& from, std::string_view path, std::string fallback = {});
int64_t Integer(const Json& from, std::string_view path, int64_t fallback = 0);
uint64_t Unsigned(const Json& from, std::string_view path, uint64_t fallback = 0);
bool Boolean(const Json& from, std::string_view path, bool fallback = false);

// Whether the list at `path` names `operation` (a "fail" list).
bool ListNames(const Json& from, std::string_view path, std::string_view operation);

// "volumes.<L>" of a description for a drive letter in either case; the upper-case key is
// looked up first. A null value when the letter is not listed.
const Json& Volume(const Json& description, char letter);
// The upper-case letters C to Y that "volumes" lists, in order, each once.
std::string VolumeLetters(const Json& description);

// ---- Sessions ----
// A machine may run several sessions, one agent in each (docs/host-machine.md). The process
// picks its session with the environment variable HV_SESSION_ID; without it the session is
// "sessionId" of the description, else 1.
inline constexpr const char* kSessionVariable = "HV_SESSION_ID";

int64_t CurrentSessionId(const Json& description);
// The session that a value of HV_SESSION_ID picks (null: the variable is not set); a value that
// is not a number picks the default session.
int64_t SessionIdOf(const char* variable, const Json& description);
// The session of a process without HV_SESSION_ID: "sessionId" of the description, else 1.
int64_t DefaultSessionId(const Json& description);
// The "sessions" entry with the current session's "id"; null when the table does not list it.
const Json& CurrentSession(const Json& description);
// A value that each session may have for itself: `name` of the current session's entry when it
// has one, else `topLevelName` of the description.
const Json& SessionValue(const Json& description, std::string_view name,
                         std::string_view topLevelName);
// The current session's logon user ("user" of its entry, else the top-level "user"); empty when
// neither gives one.
std::string SessionUser(const Json& description);
// The logon user of session `id`, by the same rule.
std::string UserOfSession(const Json& description, int64_t id);

// Why Windows would refuse `name` as a logon name; empty when it takes it. Windows refuses an
// empty name, one made only of dots and spaces ("." and ".." among them), and one holding
// \ / : * ? " < > | or a control character: such a name must never be joined into a log
// folder or a pipe name.
std::string UserNameFault(std::string_view name);
// A message naming the current session and its user when Windows would refuse that user name
// (UserNameFault); empty when the name is valid or none is given (an empty one included: the
// Unix user's name is taken then).
std::string SessionUserError(const Json& description);

// ---- Facts that the agent's layers and portal-sim's machine panel both read ----
// "driveService/state": "absent" when the description has no drive service, else the state
// given ("running" when none is).
std::string DriveServiceState(const Json& description);
// "driveService/instance", 1 when missing: a new number is a new service process.
int64_t DriveServiceInstance(const Json& description);
// The current session's connect state ("connectState" of its entry, else the top-level
// "sessionConnectState"): 0 (active) when neither is given, nullopt when the one given is not
// an integer (the query fails).
std::optional<int64_t> SessionConnectState(const Json& description);
// "power": "running" when missing, else e.g. "suspended".
std::string Power(const Json& description);

}  // namespace hv_machine
