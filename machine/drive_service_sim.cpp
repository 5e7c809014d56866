// The drive service stand-in behind the machine description (drive_service_sim.h).
#include "machine/drive_service_sim.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "com/com_guards.h"
#include "com/com_object.h"
#include "com/drive_data_layout.h"
#include "com/drive_service.h"
#include "com/safe_array_bytes.h"
#include "machine/described_drive.h"
#include "machine/description.h"

namespace hv_machine {

using json = Json;

namespace {

// Unlock journals at most this many key bytes as hex (64 digits); the "keyBytes" field still gives
// the full length.
constexpr size_t kJournalledKeyBytes = 32;
// The status QueryStatus hands out whenever the service is not made to fail.
constexpr LONG kServiceStatusRunning = 1;

// When the description has no "driveService" this is a null value, so every reader below falls
// back to its default (InstanceNumber then gives 1).
const json& ServiceSection(const json& description) {
    return At(description, "driveService");
}

// Whether the service's operation is made to fail: named in "driveService.fail", or by the
// switch of its own that the operation had before that list ("failCreate", "failGetDevices",
// "failQueryStatus", "noConnectionPoint").
bool ServiceFails(const json& service, std::string_view operation) {
    // An operation absent from this map, such as "Unlock", can only be made to fail through the
    // "fail" list.
    static const std::map<std::string_view, const char*> kOwnSwitches = {
        {"CreateInstance", "failCreate"},
        {"GetDevices", "failGetDevices"},
        {"QueryStatus", "failQueryStatus"},
        {"FindConnectionPoint", "noConnectionPoint"},
    };
    // Either source is enough: the list is read first, and the operation's own switch only when
    // the list does not name it.
    if (ListNames(service, "fail", operation))
        return true;
    auto own = kOwnSwitches.find(operation);
    return own != kOwnSwitches.end() && hv_machine::Boolean(service, own->second);
}

// A missing "instance" counts as 1, the same default that DriveServiceInstance uses.
int64_t InstanceNumber(const json& service) {
    return Integer(service, "instance", 1);
}

// Copies a one-dimensional byte SAFEARRAY into a vector. A null array, an element size other than
// 1, a failed bounds query or an empty range (lower 0, upper -1) all give an empty vector rather
// than an error, so Unlock goes on with an empty key.
std::vector<uint8_t> ByteArrayContents(SAFEARRAY* array) {
    LONG lower = 0;
    LONG upper = -1;
    if (array == nullptr || SafeArrayGetElemsize(array) != 1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower) {
        return {};
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return {};
    const auto* begin = static_cast<const uint8_t*>(data);
    // The bounds are inclusive: lower 0 and upper 15 give 16 bytes.
    std::vector<uint8_t> bytes(begin, begin + (upper - lower + 1));
    // Ends the access taken by SafeArrayAccessData once the bytes are copied.
    SafeArrayUnaccessData(array);
    return bytes;
}

// A null pointer for the result gives E_POINTER; a null BSTR after conversion is reported as
// E_OUTOFMEMORY.
HRESULT ReturnString(std::string_view utf8, BSTR* out) {
    if (out == nullptr)
        return E_POINTER;
    *out = U16ToBstr(text::FromUtf8(utf8));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Same contract as ReturnString, for a byte array built from `bytes`.
HRESULT ReturnBytes(const std::vector<uint8_t>& bytes, SAFEARRAY** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = MakeByteArray(bytes);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// ---- The journal: one JSON line per call ----

// The volume broadcasts that the window delivered, by the lParam they were delivered with. The
// agent forwards a broadcast after its message call has ended, so the address is only a number
// by then: the journal finds the fields here instead of reading through it.
struct NotedBroadcast {
    // The lParam that NoteVolumeBroadcast was given, matched exactly by BroadcastFields.
    int64_t lParam = 0;
    // An object with "deviceType", "unitMask" and "flags", copied into the ForwardSystemEvent
    // journal line.
    json fields;
};
// Both NoteVolumeBroadcast and BroadcastFields take this lock before they touch `noted`.
std::mutex notedLock;
std::vector<NotedBroadcast> noted;  // the most recent last
// NoteVolumeBroadcast drops the oldest entry once more than 16 are held.
constexpr size_t kNotedBroadcasts = 16;

// Searches newest first, so when an lParam value comes back the latest broadcast's fields win;
// null when none matches, which the journal line shows as a null "broadcast".
json BroadcastFields(int64_t lParam) {
    std::lock_guard<std::mutex> hold(notedLock);
    for (auto it = noted.rbegin(); it != noted.rend(); ++it) {
        if (it->lParam == lParam)
            return it->fields;
    }
    return nullptr;
}

// Lower-case hex of at most `count` leading bytes: {0xAB, 0x01} with count 1 gives "ab".
std::string Hex(const std::vector<uint8_t>& bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < bytes.size() && i < count; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

// The journal file under the machine root, appended to with one write per line so that the
// agents of several sessions can share it. "driveService.journal": false turns it off.
class Journal {
  public:
    // Holds the machine by reference, so the machine must outlive the journal.
    explicit Journal(const Machine& machine) : machine_(machine) {}

    // The switch is read from the description on every call, so turning "journal" off takes effect
    // at once, though a file already opened stays open.
    void Write(json line) {
        if (!hv_machine::Boolean(machine_.Description(), "driveService/journal", true))
            return;
        // Opened lazily in append mode on the first line written; if opening fails the line is
        // dropped and the next call tries again.
        if (!file_) {
            file_.reset(std::fopen(JournalPath(machine_).string().c_str(), "ab"));
            if (!file_)
                return;
        }
        // The newline is joined to the text before the single fwrite, so each line reaches the
        // file in one write.
        std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), file_.get());
        // Flushed after every line so the line is in the file before Write returns.
        std::fflush(file_.get());
    }

  private:
    // Deleter that closes the file when the Journal goes.
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    const Machine& machine_;
    std::unique_ptr<std::FILE, Close> file_;
};

// ---- Unlocks: the service's state, not one client's ----

// A real service keeps a drive unlocked for every session, so the stand-in keeps its unlocks
// under the machine root, where every session's agent (each with a stand-in of its own) finds
// them: one small file per drive, written whole to a temporary file and renamed into place, so
// that a reader sees a complete record or none and writers of different drives never meet.
std::filesystem::path UnlocksFolder(const Machine& machine) {
    // The unlock records live in <root>/drive-service/unlocked, which ForgetUnlocks removes whole.
    return machine.Root() / "drive-service" / "unlocked";
}

// Any serial, of any length and with any characters, gives a plain file name.
std::filesystem::path UnlockRecordPath(const Machine& machine, const std::string& serial) {
    // ComputeSha256 takes the message length in bits, hence the size times 8.
    std::vector<uint8_t> digest(32);
    ComputeSha256(reinterpret_cast<const uint8_t*>(serial.data()),
                  static_cast<uint64_t>(serial.size()) * 8, digest.data());
    // The name is the first 16 digest bytes as 32 hex digits plus ".json"; the record also stores
    // the serial, which IsUnlockRecorded compares, so a file counts only for its own serial.
    return UnlocksFolder(machine) / (Hex(digest, 16) + ".json");
}

// An unlock counts only when the record names this serial and the current instance number, so a
// record left by an earlier run (another number) leaves the drive locked.
bool IsUnlockRecorded(const Machine& machine, const std::string& serial, int64_t instance) {
    std::ifstream in(UnlockRecordPath(machine, serial), std::ios::binary);
    if (!in)
        return false;
    // Parsed without exceptions, so a malformed or unreadable file does not throw; its lookups
    // fall back to their defaults.
    const json record = json::parse(in, nullptr, false);
    return hv_machine::String(record, "serial") == serial &&
           Integer(record, "instance", 0) == instance;
}

// Every failure here (folder, write, rename) is swallowed; the unlock still holds in this process
// through unlockedSerials.
void RecordUnlock(const Machine& machine, const std::string& serial, int64_t instance) {
    const std::filesystem::path target = UnlockRecordPath(machine, serial);
    std::error_code error;
    // The error is ignored: if the folder cannot be made, the write below fails and the function
    // returns.
    std::filesystem::create_directories(target.parent_path(), error);
    std::filesystem::path temporary = target;
    // A random suffix, so two processes recording the same drive write different temporary files.
    temporary += "." + std::to_string(std::random_device()()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << json{{"serial", serial}, {"instance", instance}}.dump() << "\n";
        // A failed open also ends here, since flushing a stream that never opened reports failure;
        // the partial temporary is removed.
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temporary, error);
            return;
        }
    }
    // The rename replaces the target, so a reader sees the old record or the new one, never a
    // half-written file.
    std::filesystem::rename(temporary, target, error);
    // A failed rename removes the temporary rather than leaving it in the folder.
    if (error)
        std::filesystem::remove(temporary, error);
}

// ---- One run of the service ----

struct Instance {
    // One run of the service, shared by every object that run hands out; the machine and journal
    // are held by reference.
    Instance(Machine& m, int64_t n, Journal& j) : machine(m), number(n), journal(j) {}

    Machine& machine;
    int64_t number;
    Journal& journal;
    // Cleared by End; every object of the run checks it and answers RPC_E_DISCONNECTED once it is
    // false.
    bool alive = true;
    // Serials unlocked through this process's objects during this run.
    std::set<std::string> unlockedSerials;
    // Event sinks by the cookie that Advise returned.
    std::map<DWORD, ComRef<IDispatch>> sinks;
    // Cookies start at 1 and only grow, so a cookie is not reused within a run.
    DWORD nextCookie = 1;

    // The server is gone: its objects fail from now on, and it no longer holds the sinks.
    void End() {
        // Marked dead first, so any call made while the sinks are released already fails.
        alive = false;
        // The sinks move into `held` and are released when End returns, after the map is already
        // empty, so a release that calls back into the instance finds no sinks.
        auto held = std::move(sinks);
        sinks.clear();
    }

    void FireDevicesChanged() {
        // Takes its own references first, so a sink that advises or unadvises during Invoke cannot
        // disturb the loop or be freed mid-call.
        std::vector<ComRef<IDispatch>> targets;
        for (auto& [cookie, sink] : sinks)
            targets.push_back(ComRef<IDispatch>::Share(sink.get()));
        for (const ComRef<IDispatch>& sink : targets) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            // Invoked with no arguments; each sink's result and any error are ignored.
            sink->Invoke(kDispidDevicesChanged, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                         &none, nullptr, nullptr, nullptr);
        }
    }
};

using InstanceRef = std::shared_ptr<Instance>;

// ---- COM object plumbing ----

// Reference counting and QueryInterface over IUnknown and the object's own interface.
template <typename Interface>
class ComObject : public Interface {
  public:
    // IUnknown and the object's own IID both answer with the same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return AnswerQueryInterface(iid, object, {{IID_IUnknown, Self()}, {ownIid_, Self()}});
    }
    // Returns the new count.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The last Release deletes the object; the count it returns is 0 then.
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    explicit ComObject(const IID& ownIid) : ownIid_(ownIid) {}
    virtual ~ComObject() = default;

    Interface* Self() { return this; }
    const IID& OwnIid() const { return ownIid_; }

  private:
    // Starts at 1: `new` hands the creator the first reference without an AddRef.
    ULONG refs_ = 1;
    // A reference to the IID passed in; every caller here passes a global IID constant.
    const IID& ownIid_;
};

// A ComObject of the service's instance with an IDispatch whose members the agent never uses.
template <typename Interface>
class DispatchObject : public ComObject<VtableOnlyDispatch<Interface>> {
  public:
    // Adds IDispatch to what ComObject answers, all with the same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return AnswerQueryInterface(iid, object,
                                    {{IID_IUnknown, this->Self()},
                                     {IID_IDispatch, this->Self()},
                                     {this->OwnIid(), this->Self()}});
    }

  protected:
    DispatchObject(const IID& ownIid, InstanceRef instance)
        : ComObject<VtableOnlyDispatch<Interface>>(ownIid), instance_(std::move(instance)) {}

    // True once the run ended, even though the object still keeps its Instance alive.
    bool Dead() const { return !instance_->alive; }
    Instance& instance() const { return *instance_; }
    const InstanceRef& instanceRef() const { return instance_; }

  private:
    // Shared ownership keeps the Instance alive while any object of the run is held, after State
    // has dropped it.
    InstanceRef instance_;
};

class DriveObject final : public DispatchObject<StandInDrive> {
  public:
    // Keeps its own copy of the drive's entry, taken when the collection was built.
    DriveObject(InstanceRef instance, json description)
        : DispatchObject(IID_IDrive, std::move(instance)), d_(std::move(description)) {}

    // Check journals the call and applies injected failure first; EncryptionState gives nullopt
    // for a hex string it cannot parse, answered as E_FAIL.
    HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) override {
        if (HRESULT hr = Check("GetEncryptionState"); FAILED(hr))
            return hr;
        auto bytes = EncryptionState();
        return bytes ? ReturnBytes(*bytes, state) : E_FAIL;
    }
    // Null `locked` is refused only after Check has journalled the call.
    HRESULT STDMETHODCALLTYPE IsLocked(VARIANT_BOOL* locked) override {
        if (HRESULT hr = Check("IsLocked"); FAILED(hr))
            return hr;
        if (locked == nullptr)
            return E_POINTER;
        *locked = Locked() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG blockNumber, SAFEARRAY** data) override {
        if (HRESULT hr = Check("ReadDriveBlock", {{"block", blockNumber}}); FAILED(hr))
            return hr;
        // Only block 1 is described; any other number is journalled, then refused with
        // E_INVALIDARG.
        if (blockNumber != 1)
            return E_INVALIDARG;
        auto bytes = DescribedBlock1(d_);
        return bytes ? ReturnBytes(*bytes, data) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR letter, BSTR* label) override {
        if (HRESULT hr = Check("GetVolumeLabel"); FAILED(hr))
            return hr;
        // Only a one-character name is looked up ("C" or "c"); anything else gives an empty label
        // with S_OK.
        std::string name = text::ToUtf8(BstrToU16(letter));
        const json& volume =
            name.size() == 1 ? Volume(instance().machine.Description(), name[0]) : json();
        // A volume without "label" answers an empty string with S_OK.
        return ReturnString(hv_machine::String(volume, "label"), label);
    }
    HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY* key, ULONG parameter) override {
        // The key is read before Check so the journal line shows it, failures included.
        std::vector<uint8_t> bytes = ByteArrayContents(key);
        if (HRESULT hr = Check("Unlock", {{"key", Hex(bytes, kJournalledKeyBytes)},
                                          {"keyBytes", bytes.size()},
                                          {"parameter", parameter}});
            FAILED(hr))
            return hr;
        // A wrong key records nothing and answers E_ACCESSDENIED.
        if (!DescribedKeyUnlocks(d_, bytes))
            return E_ACCESSDENIED;
        const std::string serial = hv_machine::String(d_, "serial");
        // Kept both in memory and in the shared record, tagged with this run's number, so other
        // sessions' agents see the drive unlocked too.
        instance().unlockedSerials.insert(serial);
        RecordUnlock(instance().machine, serial, instance().number);
        return S_OK;
    }

  protected:
    // Each fact goes through Described, so injected failure and journalling hold for every fact as
    // well.
    HRESULT AnswerFact(Fact fact, ULONGLONG* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, USHORT* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, VARIANT_BOOL* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, BSTR* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, SAFEARRAY** value) override { return Described(fact, value); }

  private:
    // The operation's injected failure, else the description's answer.
    template <typename Out>
    HRESULT Described(Fact fact, Out* value) const {
        // fact.call names the operation for the journal and the drive's "fail" list.
        if (HRESULT hr = Check(fact.call); FAILED(hr))
            return hr;
        return AnswerDescribedFact(d_, fact.name, value);
    }

    // RPC_E_DISCONNECTED once the instance ended; E_FAIL when the drive's "fail" names the
    // operation.
    HRESULT Check(std::string_view operation, json details = json::object()) const {
        // A dead instance returns before journalling, so calls after the end leave no line.
        if (Dead())
            return RPC_E_DISCONNECTED;
        // The given fields gain "call" and "serial": ReadDriveBlock's line is
        // {"block":1,"call":"ReadDriveBlock","serial":...}.
        details["call"] = operation;
        details["serial"] = hv_machine::String(d_, "serial");
        instance().journal.Write(std::move(details));
        // Only the drive's own "fail" list applies here, not "driveService.fail".
        return ListNames(d_, "fail", operation) ? E_FAIL : S_OK;
    }

    // Unlocked by this process's clients, or by another session's agent through the record.
    bool Locked() const {
        // A drive not described as "locked" is never locked, whatever the records say.
        if (!hv_machine::Boolean(d_, "locked"))
            return false;
        const std::string serial = hv_machine::String(d_, "serial");
        // Still locked only if neither this process nor a record for this run unlocked it.
        return instance().unlockedSerials.count(serial) == 0 &&
               !IsUnlockRecorded(instance().machine, serial, instance().number);
    }

    // The hex form as given; the object form and the default follow the lock.
    std::optional<std::vector<uint8_t>> EncryptionState() const {
        // A string is taken as hex and used as is, whatever the lock state.
        const json& given = At(d_, "encryptionState");
        if (given.is_string())
            return ParseHex(given.get<std::string>());
        drive_data::EncryptionState state;
        // While locked, lockState is the object's "lockState" (1 when missing); once unlocked it
        // is 0, so {"lockState":2} reads 2, then 0 after Unlock.
        state.lockState = Locked() ? static_cast<uint8_t>(Integer(given, "lockState", 1)) : 0;
        // The parameter comes from the object whether or not the drive is locked.
        state.unlockParameter = static_cast<uint16_t>(Integer(given, "parameter", 0));
        return drive_data::EncodeEncryptionState(state);
    }

    // Later edits to this drive's entry do not reach this object, though GetVolumeLabel reads the
    // live description.
    json d_;
};

// ---- IEnumVARIANT over the drives of one collection ----

class DriveEnumerator final : public ComObject<IEnumVARIANT> {
  public:
    // Takes a reference of its own to each drive, so it stays usable after the collection is
    // released.
    DriveEnumerator(InstanceRef instance, const std::vector<ComRef<IDispatch>>& drives,
                    size_t position = 0)
        : ComObject(IID_IEnumVARIANT), instance_(std::move(instance)), position_(position) {
        for (const ComRef<IDispatch>& drive : drives)
            drives_.push_back(ComRef<IDispatch>::Share(drive.get()));
    }

    // Fills up to `count` items; each item carries its own reference, which the caller releases.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        if (items == nullptr)
            return E_POINTER;
        ULONG given = 0;
        for (; given < count && position_ < drives_.size(); ++given, ++position_) {
            VariantInit(&items[given]);
            items[given].vt = VT_DISPATCH;
            items[given].pdispVal = drives_[position_].get();
            drives_[position_]->AddRef();  // the caller's reference
        }
        if (fetched != nullptr)
            *fetched = given;
        // Fewer than asked gives S_FALSE: 3 drives at position 2 with count 2 gives 1 item and
        // S_FALSE.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        // Clamped at the end: 3 drives at position 1 skipping 5 lands on 3 and answers S_FALSE.
        position_ = std::min(drives_.size(), position_ + count);
        return position_ < drives_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        position_ = 0;
        return S_OK;
    }
    // The copy starts at this enumerator's position and then moves on its own.
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        if (copy == nullptr)
            return E_POINTER;
        *copy = new DriveEnumerator(instance_, drives_, position_);
        return S_OK;
    }

  private:
    InstanceRef instance_;
    std::vector<ComRef<IDispatch>> drives_;
    size_t position_;
};

// ---- IDriveCollection ----

class DriveCollection final : public DispatchObject<IDriveCollection> {
  public:
    // A non-array "drives" gives an empty collection; each entry becomes a DriveObject sharing
    // this run.
    DriveCollection(InstanceRef instance, const json& drives)
        : DispatchObject(IID_IDriveCollection, std::move(instance)) {
        if (!drives.is_array())
            return;
        for (const json& drive : drives)
            drives_.emplace_back(new DriveObject(instanceRef(), drive));
    }

    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override {
        if (Dead())
            return RPC_E_DISCONNECTED;
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<LONG>(drives_.size());
        return S_OK;
    }
    // Each call hands out a new enumerator starting at the first drive.
    HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** enumerator) override {
        if (Dead())
            return RPC_E_DISCONNECTED;
        if (enumerator == nullptr)
            return E_POINTER;
        *enumerator = new DriveEnumerator(instanceRef(), drives_);
        return S_OK;
    }

  private:
    std::vector<ComRef<IDispatch>> drives_;
};

// ---- The connection point for IDriveServiceEvents ----

class EventConnectionPoint final : public ComObject<IConnectionPoint> {
  public:
    explicit EventConnectionPoint(InstanceRef instance)
        : ComObject(IID_IConnectionPoint), instance_(std::move(instance)) {}

    // Answers even after the run ended, since it checks no state.
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (iid == nullptr)
            return E_POINTER;
        *iid = IID_IDriveServiceEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
        return E_NOTIMPL;
    }
    // The sink must answer IID_IDriveServiceEvents; the interface it gives is kept in the instance
    // so FireDevicesChanged reaches it.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        if (sink == nullptr || cookie == nullptr)
            return E_POINTER;
        ComRef<IDispatch> events;
        if (FAILED(sink->QueryInterface(IID_IDriveServiceEvents, events.OutVoid())) || !events)
            return CONNECT_E_CANNOTCONNECT;
        *cookie = instance_->nextCookie++;
        // The instance holds the sink until Unadvise or the end of the run.
        instance_->sinks[*cookie] = std::move(events);
        instance_->journal.Write({{"call", "Advise"}, {"cookie", *cookie}});
        return S_OK;
    }
    // Journalled before the lookup, so an unknown cookie also leaves a line.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        if (!instance_->alive)
            return RPC_E_DISCONNECTED;
        instance_->journal.Write({{"call", "Unadvise"}, {"cookie", cookie}});
        auto it = instance_->sinks.find(cookie);
        if (it == instance_->sinks.end())
            return CONNECT_E_NOCONNECTION;
        // Moved out before the erase, so the sink is released on return, after its entry is gone.
        ComRef<IDispatch> sink = std::move(it->second);
        instance_->sinks.erase(it);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  private:
    // Private: only Release deletes the object.
    ~EventConnectionPoint() = default;

    InstanceRef instance_;
};

// ---- IDriveService with IConnectionPointContainer ----

class ServiceObject final : public DispatchObject<IDriveService>, public IConnectionPointContainer {
  public:
    // Shares the run's Instance with every collection, drive and connection point it hands out.
    explicit ServiceObject(InstanceRef instance)
        : DispatchObject(IID_IDriveService, std::move(instance)) {}

    // IConnectionPointContainer answers with its own base pointer; the other IIDs share Self().
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return AnswerQueryInterface(
            iid, object,
            {{IID_IUnknown, Self()},
             {IID_IDispatch, Self()},
             {IID_IDriveService, Self()},
             {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
    }
    // Both bases resolve to the one count in ComObject, so a reference through either interface
    // keeps the object alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

    // Journalled before the failure check, so failed calls appear in the journal too.
    HRESULT STDMETHODCALLTYPE GetDevices(IDriveCollection** devices) override {
        if (Dead())
            return RPC_E_DISCONNECTED;
        if (devices == nullptr)
            return E_POINTER;
        instance().journal.Write({{"call", "GetDevices"}});
        // On success a new collection is built from the current description's drives on each call.
        if (ServiceFails(Service(), "GetDevices"))
            return E_FAIL;
        *devices = new DriveCollection(instanceRef(), At(Service(), "drives"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryStatus(LONG* status) override {
        if (Dead())
            return RPC_E_DISCONNECTED;
        if (status == nullptr)
            return E_POINTER;
        instance().journal.Write({{"call", "QueryStatus"}});
        if (ServiceFails(Service(), "QueryStatus"))
            return E_FAIL;
        *status = kServiceStatusRunning;
        return S_OK;
    }
    // Only journals the event, adding the fields NoteVolumeBroadcast stored for the same lParam;
    // `result` is set to 0 when given.
    HRESULT STDMETHODCALLTYPE ForwardSystemEvent(ULONG message, ULONGLONG wParam, LONGLONG lParam,
                                                 LONG* result) override {
        if (Dead())
            return RPC_E_DISCONNECTED;
        instance().journal.Write({{"call", "ForwardSystemEvent"},
                                  {"message", message},
                                  {"wParam", wParam},
                                  {"lParam", lParam},
                                  {"broadcast", BroadcastFields(lParam)}});
        if (result != nullptr)
            *result = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    // The out value is nulled before any error return.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (point == nullptr)
            return E_POINTER;
        *point = nullptr;
        if (Dead())
            return RPC_E_DISCONNECTED;
        // Any other IID and an injected failure both answer CONNECT_E_NOCONNECTION.
        if (iid != IID_IDriveServiceEvents || ServiceFails(Service(), "FindConnectionPoint"))
            return CONNECT_E_NOCONNECTION;
        *point = new EventConnectionPoint(instanceRef());
        return S_OK;
    }

  private:
    ~ServiceObject() override = default;

    // Read live from the machine on each call, so switches changed while the service runs take
    // effect at once.
    const json& Service() const { return ServiceSection(instance().machine.Description()); }
};

}  // namespace

// Removes every record of every drive; errors, a missing folder among them, are ignored.
void ForgetUnlocks(const Machine& machine) {
    std::error_code ignored;
    std::filesystem::remove_all(UnlocksFolder(machine), ignored);
}

// One file per machine root, shared by all sessions that write there.
std::filesystem::path JournalPath(const Machine& machine) {
    return machine.Root() / "drive-service.jsonl";
}

// Appends the newest at the back, dropping the oldest past 16.
void NoteVolumeBroadcast(int64_t lParam, uint32_t deviceType, uint32_t unitMask, uint16_t flags) {
    std::lock_guard<std::mutex> hold(notedLock);
    noted.push_back(
        {lParam, json{{"deviceType", deviceType}, {"unitMask", unitMask}, {"flags", flags}}});
    if (noted.size() > kNotedBroadcasts)
        noted.erase(noted.begin());
}

StopEventState DriveServiceStopEventState(const Machine& machine) {
    return StopEventStateOf(machine.Description());
}

// Any state other than "absent" and "stopping" counts as running, "running" itself among them.
StopEventState StopEventStateOf(const json& description) {
    const std::string state = hv_machine::DriveServiceState(description);
    if (state == "absent")
        return StopEventState::Absent;
    return state == "stopping" ? StopEventState::Stopping : StopEventState::Running;
}

// ---- DriveServiceSim ----

struct DriveServiceSim::State {
    // The journal is built over the same machine the State holds.
    explicit State(Machine& m) : machine(m), journal(m) {}

    Machine& machine;
    Journal journal;
    // Null until the first CreateDriveService and again after EndInstance.
    InstanceRef instance;

    // End runs before the reset, so objects still held by clients see a dead run.
    void EndInstance() {
        if (instance)
            instance->End();
        instance.reset();
    }

    // Runs on each machine change through the listener added in the constructor.
    void OnMachineChanged(const json& before, const json& after) {
        const json& was = ServiceSection(before);
        const json& now = ServiceSection(after);
        const bool stopsBeingThere = StopEventStateOf(before) != StopEventState::Absent &&
                                     StopEventStateOf(after) == StopEventState::Absent;
        // A new instance number or an absent service ends the run; "stopping" alone does not.
        if (instance && (InstanceNumber(was) != InstanceNumber(now) ||
                         StopEventStateOf(after) == StopEventState::Absent)) {
            EndInstance();
        }
        // The service is gone, and with it every unlock of its run; a new instance number makes
        // the old records stale by itself.
        if (stopsBeingThere)
            ForgetUnlocks(machine);
        // Any change to the drives list, compared as JSON, fires DevicesChanged, but only if the
        // run survived the check above.
        if (instance && At(was, "drives") != At(now, "drives")) {
            instance->FireDevicesChanged();
        }
    }
};

// The listener captures a raw pointer to State; the destructor removes it before state_ can go.
DriveServiceSim::DriveServiceSim(Machine& machine) : state_(std::make_shared<State>(machine)) {
    State* state = state_.get();
    listenerId_ = machine.AddListener(
        [state](const json& before, const json& after) { state->OnMachineChanged(before, after); });
}

DriveServiceSim::~DriveServiceSim() {
    // The listener goes first, so no change can reach State while the run ends.
    state_->machine.RemoveListener(listenerId_);
    state_->EndInstance();
}

// Gives out a new service object over the current run, starting one when none is running.
HRESULT DriveServiceSim::CreateDriveService(IDriveService** service) {
    if (service == nullptr)
        return E_POINTER;
    *service = nullptr;
    const json& section = ServiceSection(state_->machine.Description());
    // A stopping or absent service, or an injected "CreateInstance" failure, refuses with
    // CO_E_SERVER_EXEC_FAILURE.
    if (DriveServiceStopEventState(state_->machine) != StopEventState::Running ||
        ServiceFails(section, "CreateInstance")) {
        return CO_E_SERVER_EXEC_FAILURE;
    }
    // Also catches a restart that happened while nobody listened (a machine swapped in tests).
    if (state_->instance && state_->instance->number != InstanceNumber(section)) {
        state_->EndInstance();
    }
    // Reuses a running instance, so every service object of one run shares its sinks and unlocks.
    if (!state_->instance) {
        state_->instance =
            std::make_shared<Instance>(state_->machine, InstanceNumber(section), state_->journal);
    }
    *service = new ServiceObject(state_->instance);
    return S_OK;
}

// 0 when no run is active.
size_t DriveServiceSim::SubscribedSinkCount() const {
    return state_->instance ? state_->instance->sinks.size() : 0;
}

}  // namespace hv_machine
