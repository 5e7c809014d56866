/*
 * Turns the raw bytes read from the pipe into requests and keeps the portal's picture of what the
 * agent has told it. ParseRequest decides when enough bytes have arrived. Receive then checks the
 * request line, Content-Length and JSON envelope, logs every message, valid or not, and applies
 * valid ones only when asked. Apply keeps devices, apps and notifications in objects keyed by
 * deviceId, appId and uuid. State and Timeline render that picture, and DeletesWhatIsNotHeld
 * checks a delete against it without changing anything.
 */
#include "portal_picture.h"

#include <algorithm>
#include <cctype>

namespace portal_sim {

namespace {

using nlohmann::json;

constexpr std::string_view kTypePrefix = "com.hvn.portal.";

std::string Lower(std::string text) {
    // The unsigned char cast keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The Content-Length header's value, or -1 when there is none.
long long ContentLength(const std::string& head) {
    std::string lower = Lower(head);
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return -1;
    at += 17;
    while (at < lower.size() && lower[at] == ' ')
        ++at;
    size_t end = at;
    while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])))
        ++end;
    if (end == at)
        return -1;
    return std::stoll(lower.substr(at, end - at));
}

// Non-objects, missing members and non-strings all give an empty string, the same as an empty
// value.
std::string StringField(const json& object, const char* name) {
    if (!object.is_object() || !object.contains(name) || !object[name].is_string())
        return {};
    return object[name].get<std::string>();
}

// What names the model: its deviceId, appId or uuid.
std::string ModelKey(const json& model) {
    // The first non-empty key in this order wins, so a model with both deviceId and uuid is named
    // by its deviceId.
    for (const char* key : {"deviceId", "appId", "uuid"}) {
        std::string value = StringField(model, key);
        if (!value.empty())
            return value;
    }
    return {};
}

// "device.post USB_..._S1 "My Drive" volumes=1 locked=false".
std::string DescribeModel(const json& model) {
    // Each part starts with a space, so the result can be appended straight to a summary.
    std::string text;
    std::string key = ModelKey(model);
    if (!key.empty())
        text += " " + key;
    std::string name = StringField(model, "name");
    if (!name.empty())
        text += " \"" + name + "\"";
    if (model.contains("volumes") && model["volumes"].is_array())
        text += " volumes=" + std::to_string(model["volumes"].size());
    if (model.contains("isLocked"))
        text += " locked=" + model["isLocked"].dump();
    std::string version = StringField(model, "version");
    if (!version.empty())
        text += " version=" + version;
    std::string message = StringField(model, "message");
    if (!message.empty())
        text += " message=\"" + message + "\"";
    if (model.contains("openAction") || model.contains("action"))
        text += " +action";
    return text;
}

// Why the envelope is not what the agent must send; empty when it is.
std::string EnvelopeProblem(const json& document) {
    // Checks run in order and report only the first failure. An integer is required, so priority
    // 1.5 gives "priority is not a number". An empty context list passes.
    if (!document.is_object())
        return "the body is not a JSON object";
    if (StringField(document, "sourceId").empty())
        return "no sourceId";
    if (!document.contains("priority") || !document["priority"].is_number_integer())
        return "priority is not a number";
    if (!document.contains("notification") || !document["notification"].is_object())
        return "no notification object";
    const json& notification = document["notification"];
    if (StringField(notification, "type").rfind(kTypePrefix, 0) != 0)
        return "notification.type does not start with com.hvn.portal.";
    if (!notification.contains("context") || !notification["context"].is_array())
        return "notification.context is not a list";
    for (const json& entry : notification["context"]) {
        if (!entry.is_object() || !entry.contains("model") || !entry["model"].is_object())
            return "a context entry has no model";
    }
    return {};
}

}  // namespace

Request ParseRequest(const std::string& raw) {
    Request request;
    // Complete only once the blank line is there and the body holds at least Content-Length bytes.
    // Without the header a request never completes, and the reader waits for a close or the idle
    // limit. Extra bytes stay in the body.
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        request.head = raw;
        return request;
    }
    request.head = raw.substr(0, end);
    request.body = raw.substr(end + 4);
    long long length = ContentLength(request.head + "\r\n");
    request.complete = length >= 0 && request.body.size() >= static_cast<size_t>(length);
    return request;
}

Applied PortalPicture::Receive(const Request& request, bool apply, int status) {
    Applied applied;
    json record = {{"status", status}, {"bytes", request.body.size()}};
    long long length = ContentLength(request.head + "\r\n");
    json document;
    if (request.head.rfind("POST /smb/notification HTTP/1.1\r\n", 0) != 0) {
        applied.problem = "the request line is not POST /smb/notification HTTP/1.1";
    } else if (length < 0 || static_cast<size_t>(length) != request.body.size()) {
        applied.problem = "Content-Length " + std::to_string(length) + " but the body has " +
                          std::to_string(request.body.size()) + " bytes";
    } else {
        try {
            document = json::parse(request.body);
            applied.problem = EnvelopeProblem(document);
        } catch (const json::exception& error) {
            applied.problem = std::string("invalid JSON: ") + error.what();
        }
    }
    applied.valid = applied.problem.empty();
    if (!applied.valid) {
        ++invalid_;
        record["problem"] = applied.problem;
        // Invalid requests are still logged, with status, size and the problem, and counted in
        // invalid_.
        messages_.push_back(record);
        applied.summary = "INVALID " + applied.problem;
        return applied;
    }
    // EnvelopeProblem has already confirmed the prefix, so "com.hvn.portal.device.post" becomes
    // "device.post".
    std::string kind = StringField(document["notification"], "type").substr(kTypePrefix.size());
    const json& context = document["notification"]["context"];
    record["type"] = kind;
    record["priority"] = document["priority"];
    record["context"] = context;
    messages_.push_back(record);
    std::string sourceId = StringField(document, "sourceId");
    // Source ids keep the order they were first seen in, without duplicates.
    if (std::find(sourceIds_.begin(), sourceIds_.end(), sourceId) == sourceIds_.end())
        sourceIds_.push_back(sourceId);
    // With apply false, as in the "500", "close" and stall cases, the message is still logged and
    // its sourceId recorded, but the picture is not changed.
    if (apply)
        Apply(kind, context);
    applied.summary = kind + " priority=" + document["priority"].dump();
    if (context.empty())
        applied.summary += " (empty context)";
    for (const json& entry : context)
        applied.summary += DescribeModel(entry["model"]);
    return applied;
}

void PortalPicture::Apply(const std::string& kind, const json& context) {
    // The maps are cleared before the context is inserted, so the refresh's own devices are kept.
    if (kind == "device.refresh") {
        // A refresh is a new picture of the drives; their notifications go with the old one.
        devices_ = json::object();
        notifications_ = json::object();
    }
    for (const json& entry : context) {
        const json& model = entry["model"];
        if (kind == "device.post" || kind == "device.put" || kind == "device.refresh") {
            // A model without the expected key is stored or erased under the empty key. Kinds not
            // listed here change nothing.
            devices_[StringField(model, "deviceId")] = model;
        } else if (kind == "device.delete") {
            devices_.erase(StringField(model, "deviceId"));
        } else if (kind == "app.post" || kind == "app.put") {
            apps_[StringField(model, "appId")] = model;
        } else if (kind == "app.delete") {
            apps_.erase(StringField(model, "appId"));
        } else if (kind == "device.information") {
            notifications_[StringField(model, "uuid")] = model;
        } else if (kind == "notification.delete") {
            notifications_.erase(StringField(model, "uuid"));
        }
    }
}

bool PortalPicture::DeletesWhatIsNotHeld(const Request& request) const {
    // Parses without exceptions: a body that fails to parse is not an object, so the result is
    // false.
    json document = json::parse(request.body, nullptr, false);
    if (!document.is_object() || !document.contains("notification"))
        return false;
    std::string kind = StringField(document["notification"], "type");
    const json* held = kind == std::string(kTypePrefix) + "device.delete"         ? &devices_
                       : kind == std::string(kTypePrefix) + "app.delete"          ? &apps_
                       : kind == std::string(kTypePrefix) + "notification.delete" ? &notifications_
                                                                                  : nullptr;
    if (held == nullptr || !document["notification"]["context"].is_array())
        return false;
    for (const json& entry : document["notification"]["context"]) {
        // Each entry is looked up by ModelKey, its first non-empty deviceId, appId or uuid,
        // whatever the delete's kind. One missing entry is enough to return true.
        if (entry.is_object() && !held->contains(ModelKey(entry.value("model", json()))))
            return true;
    }
    return false;
}

json PortalPicture::State() const {
    return {{"devices", devices_},    {"apps", apps_},     {"notifications", notifications_},
            {"messages", messages_},  {"probes", probes_}, {"invalid", invalid_},
            {"sourceIds", sourceIds_}};
}

json PortalPicture::Timeline(size_t limit) const {
    json timeline = json::array();
    // Newest first, at most `limit` entries; n is the message's 1-based place in the log, so with
    // 5 messages and limit 2 it gives n=5, then n=4.
    for (size_t i = messages_.size(); i > 0 && timeline.size() < limit; --i) {
        const json& message = messages_[i - 1];
        json entry = {{"n", i}, {"status", message["status"]}};
        // Invalid messages show only their status and problem.
        if (message.contains("problem")) {
            entry["problem"] = message["problem"];
            timeline.push_back(entry);
            continue;
        }
        entry["kind"] = message["type"];
        entry["priority"] = message["priority"];
        json keys = json::array();
        for (const json& item : message["context"])
            keys.push_back(ModelKey(item["model"]));
        entry["keys"] = keys;
        timeline.push_back(entry);
    }
    return timeline;
}

}  // namespace portal_sim
