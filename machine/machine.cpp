// The machine root and its description file (machine.h).
#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace hv_machine {

namespace {

Machine* current = nullptr;

// Accepts both cases, so "c:" and "C:" name the same drive.
bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Only called after IsDriveLetter has passed, so anything at or above 'a' is already lower case
// and anything else is shifted from 'A'..'Z'.
char LowerLetter(char16_t c) {
    return static_cast<char>(c >= u'a' ? c : c - u'A' + u'a');
}

// "a\b\\c" -> relative host path a/b/c. Empty and "." components are dropped and ".." removes
// the previous component, never more than there are: like Windows, a path cannot climb above its
// drive's root (or the pipe folder).
std::filesystem::path RelativeFromBackslashes(std::u16string_view rest) {
    std::vector<std::string> components;
    std::u16string component;
    // Called at each separator and once at the end; a leading ".." on an empty stack is dropped
    // silently, so "a\..\..\b" becomes just b.
    auto flush = [&] {
        if (component == u"..") {
            if (!components.empty())
                components.pop_back();
        } else if (!component.empty() && component != u".") {
            components.push_back(text::ToUtf8(component));
        }
        component.clear();
    };
    for (char16_t c : rest) {
        // Both separators split components, so "a/b" and "a\b" map alike.
        if (c == u'\\' || c == u'/')
            flush();
        else
            component.push_back(c);
    }
    flush();
    std::filesystem::path result;
    for (const auto& part : components)
        result /= part;
    return result;
}

}  // namespace

Machine::Machine(std::filesystem::path root)
    : root_(std::move(root)),
      description_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    ReadFile(*description_, raw_);
}

Machine::~Machine() = default;

// The function-local static is built once, from the first HV_MACHINE_ROOT seen; after
// SetCurrent(nullptr) a later call points back at that same static object.
Machine& Machine::Current() {
    if (current == nullptr) {
        const char* root = std::getenv("HV_MACHINE_ROOT");
        if (root == nullptr || *root == '\0') {
            std::fputs("HV_MACHINE_ROOT is not set: it names the machine root folder\n", stderr);
            std::exit(2);
        }
        static Machine machine{std::filesystem::path(root)};
        current = &machine;
    }
    return *current;
}

void Machine::SetCurrent(Machine* machine) {
    current = machine;
}

// An absent file counts as an empty description and returns true; only unparsable text returns
// false, leaving `into` as it was.
bool Machine::ReadFile(nlohmann::json& into, std::string& raw) const {
    std::ifstream in(DescriptionPath(), std::ios::binary);
    if (!in) {
        raw.clear();
        into = nlohmann::json::object();
        return true;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    raw = buffer.str();
    try {
        into = raw.empty() ? nlohmann::json::object() : nlohmann::json::parse(raw);
        return true;
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "machine description %s is not valid JSON: %s\n",
                     DescriptionPath().string().c_str(), e.what());
        return false;
    }
}

// Comparing the raw bytes first skips parsing when nothing changed; a change that parses to the
// same JSON (whitespace, key order) updates raw_ but notifies nobody.
bool Machine::Refresh() {
    std::string raw;
    {
        std::ifstream in(DescriptionPath(), std::ios::binary);
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            raw = buffer.str();
        }
    }
    if (raw == raw_)
        return false;
    nlohmann::json parsed;
    std::string reread;
    if (!ReadFile(parsed, reread)) {
        // Storing the bad text as raw_ means the same malformed file is not reported again on
        // every poll; the next edit is compared against it.
        raw_ = raw;  // report a malformed file once, keep the last good description
        return false;
    }
    raw_ = reread;
    if (parsed == *description_)
        return false;
    nlohmann::json before = std::move(*description_);
    *description_ = std::move(parsed);
    Notify(before);
    return true;
}

// The text is written to machine.json.tmp and renamed over the description, so the file is
// replaced whole rather than truncated in place.
void Machine::Write(const nlohmann::json& description) {
    std::filesystem::create_directories(root_);
    std::string raw = description.dump(2);
    auto temp = DescriptionPath();
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << raw;
    }
    std::filesystem::rename(temp, DescriptionPath());
    // Recording the written text makes the next Refresh see no change, so listeners are not called
    // a second time for this write.
    raw_ = raw;
    nlohmann::json before = std::move(*description_);
    *description_ = description;
    Notify(before);
}

// Identifiers start at 1 and only grow, so 0 is never handed out and can mark "not listening".
size_t Machine::AddListener(Listener listener) {
    listeners_.emplace_back(nextListenerId_, std::move(listener));
    return nextListenerId_++;
}

void Machine::RemoveListener(size_t id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Machine::Notify(const nlohmann::json& before) {
    // A copy: a listener may add or remove listeners while it runs.
    auto listeners = listeners_;
    for (auto& entry : listeners)
        entry.second(before, *description_);
}

std::filesystem::path Machine::ToHostPath(std::u16string_view path) const {
    // Device namespace: "\\.\E:\x" is E:\x, "\\.\pipe\name" is a pipe; "\\?\E:\x" is E:\x.
    if (path.size() >= 4 && (path.substr(0, 4) == u"\\\\?\\"))
        path = path.substr(4);
    if (path.size() >= 4 && path.substr(0, 4) == u"\\\\.\\") {
        std::u16string_view rest = path.substr(4);
        // "\\.\PIPE\a\..\b" maps to <root>/pipe/b: the prefix match ignores case and ".." cannot
        // leave the pipe folder.
        if (rest.size() >= 5 && text::EqualsIgnoreAsciiCase(rest.substr(0, 5), u"pipe\\"))
            return root_ / "pipe" / RelativeFromBackslashes(rest.substr(5));
        path = rest;
    }
    if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != u':')
        return {};
    // "C:foo" (relative to the drive's current folder) is rejected, since only a separator may
    // follow the colon.
    if (path.size() > 2 && path[2] != u'\\' && path[2] != u'/')
        return {};
    char letter = LowerLetter(path[0]);
    std::filesystem::path relative = RelativeFromBackslashes(path.substr(2));
    if (letter == 'z')
        return std::filesystem::path("/") / relative;
    // A: and B: have no folder and map to nothing.
    if (letter < 'c')
        return {};
    auto drive = root_ / "drives" / std::string(1, letter);
    return relative.empty() ? drive : drive / relative;  // "C:" and "C:\" are the drive folder
}

std::u16string Machine::ToWindowsPath(const std::filesystem::path& hostPath) const {
    auto drives = (root_ / "drives").lexically_normal();
    auto normal = hostPath.lexically_normal();
    auto relative = normal.lexically_relative(drives);
    std::u16string result;
    std::filesystem::path rest;
    // Only a first component one character long counts as a drive: <root>/drives/e/x/y gives
    // "E:\x\y", while /tmp/f falls through to "Z:\tmp\f".
    if (!relative.empty() && *relative.begin() != ".." && relative.begin()->string().size() == 1) {
        char letter = relative.begin()->string()[0];
        result = std::u16string(1, static_cast<char16_t>(letter - 'a' + 'A')) + u":\\";
        for (auto it = std::next(relative.begin()); it != relative.end(); ++it)
            rest /= *it;
    } else {
        result = u"Z:\\";
        rest = normal.relative_path();
    }
    bool first = true;
    for (const auto& part : rest) {
        if (part.empty() || part == ".")
            continue;
        if (!first)
            result += u"\\";
        result += text::FromUtf8(part.string());
        first = false;
    }
    return result;
}

}  // namespace hv_machine
