// Which notifications the portal receives as drives appear, change state and are unlocked.
#include "devices/drive_notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "common/locale_mgr_tmx.h"
#include "devices/reconcile.h"
#include "platform/sax_reader.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"

namespace {

using test_support::MakeDrive;

// A translation file read by a scripted reader: every file holds the English RAID and
// temperature labels and nothing for the lock label.
class ScriptedTmxReaderFactory : public platform::ISaxReaderFactory {
  public:
    // Every reader created here reports Created and replays the same fixed document, whatever file
    // path it is given.
    platform::SaxReaderCreation CreateReader(platform::ISaxEvents& events) override {
        platform::SaxReaderCreation creation;
        creation.status = platform::SaxReaderStatus::Created;
        creation.reader = std::make_unique<Reader>(events);
        return creation;
    }

  private:
    struct Reader : platform::ISaxReader {
        explicit Reader(platform::ISaxEvents& sink) : events(sink) {}
        // Emits the SAX events of a TMX document with two translation units in its body; the path
        // is ignored and parsing succeeds.
        bool ParseFile(std::u16string_view) override {
            events.StartElement(u"tmx", {});
            events.StartElement(u"body", {});
            Unit(u"RAID_BAD_NOTIFICATION_lbl", u"RAID set of %1$@ is degraded.");
            // The label holds a backslash-n sequence and a %1$@ slot; the locale test expects a
            // real newline and the drive name in their places.
            Unit(u"TEMPERATURE_HOT_NOTIFICATION_lbl", u"%1$@ runs\\ntoo hot.");
            events.EndElement(u"body");
            events.EndElement(u"tmx");
            return true;
        }
        // Wraps one text as a tu element keyed by tuid, holding one EN-US tuv whose seg carries
        // the characters.
        void Unit(const std::u16string& key, const std::u16string& text) {
            events.StartElement(u"tu", {{u"tuid", key}});
            events.StartElement(u"tuv", {{u"lang", u"EN-US"}});
            events.StartElement(u"seg", {});
            events.Characters(text);
            events.EndElement(u"seg");
            events.EndElement(u"tuv");
            events.EndElement(u"tu");
        }
        int32_t Release() override { return 0; }
        platform::ISaxEvents& events;
    };
};

// One portal message as the notification tests look at it.
struct Sent {
    std::string kind;  // "device.information", "notification.delete", "device.post", ...
    std::string uuid;  // notifications only
    std::string message;

    // The defaulted comparison and the stream operator let EXPECT_EQ compare message lists and
    // print them on failure.
    bool operator==(const Sent&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
        return os << "{" << s.kind << ", " << s.uuid << ", " << s.message << "}";
    }
};

Sent Information(const std::string& uuid, const std::string& message) {
    return {"device.information", uuid, message};
}
Sent Withdrawal(const std::string& uuid) {
    return {"notification.delete", uuid, ""};
}
Sent Device(const std::string& kind) {
    return {kind, "", ""};
}

class DriveNotificationsTest : public ::testing::Test {
  protected:
    // Points the fake platform's SAX layer at the scripted reader, so any locale manager created
    // in a test reads it.
    DriveNotificationsTest() { platform_.layer.sax = &tmxReader_; }
    // Removes the locale manager singleton, so labels loaded by one test do not carry into the
    // next.
    ~DriveNotificationsTest() override { LocaleMgrTmx::DeleteInstance(); }

    // The portal messages sent since the last call.
    std::vector<Sent> TakeSent() {
        std::vector<Sent> sent;
        const std::vector<std::string> bodies = platform_.pipe.Bodies();
        // Starts from taken_, the count already returned, so each call sees only messages sent
        // since the previous call.
        for (size_t i = taken_; i < bodies.size(); ++i) {
            sent.push_back(Sent{test_support::FakePipe::KindOf(bodies[i]),
                                JsonString(bodies[i], "\"uuid\": \""),
                                JsonString(bodies[i], "\"message\": \"")});
        }
        taken_ = bodies.size();
        return sent;
    }

    // The JSON string value that follows `opening`, unescaped; empty when there is none.
    static std::string JsonString(const std::string& body, std::string_view opening) {
        // Only the first occurrence of opening is read; a body without it, such as a device
        // message with no uuid, yields an empty string.
        size_t at = body.find(opening);
        if (at == std::string::npos) {
            return {};
        }
        std::string value;
        for (at += opening.size(); at < body.size() && body[at] != '"'; ++at) {
            // A backslash escapes the next character: n becomes a newline and any other character
            // is kept, so an escaped quote does not end the value.
            if (body[at] == '\\' && at + 1 < body.size()) {
                ++at;
                value.push_back(body[at] == 'n' ? '\n' : body[at]);
            } else {
                value.push_back(body[at]);
            }
        }
        return value;
    }

    // Starts from the fake platform's standard drive and sets only the three condition flags the
    // notifications depend on.
    static DeviceRecord Drive(int32_t raidBad, int32_t temperatureHot, int32_t locked) {
        DeviceRecord record = MakeDrive();
        record.raidBad = raidBad;
        record.temperatureHot = temperatureHot;
        record.locked = locked;
        return record;
    }

    test_support::FakePortalPlatform platform_;
    ScriptedTmxReaderFactory tmxReader_;
    PortalClient portal_;
    DeviceReconciler devices_;
    // Number of pipe bodies already handed out by TakeSent.
    size_t taken_ = 0;
};

// Notification uuids expected for the standard drive, one per condition.
const std::string kRaidUuid = "USB_ABCD_0001_SN0001_RAIDBad";
const std::string kHotUuid = "USB_ABCD_0001_SN0001_TemperatureHot";
const std::string kLockUuid = "USB_ABCD_0001_SN0001_DriveLocked";
// Without a locale manager every label is its key.
const std::string kRaidLabel = "RAID_BAD_NOTIFICATION_lbl";
const std::string kHotLabel = "TEMPERATURE_HOT_NOTIFICATION_lbl";
const std::string kLockLabel = "DRIVE_LOCK_NOTIFICATION_lbl";

TEST_F(DriveNotificationsTest, NewDriveRaisesEachConditionInOrderAndNoRaidWhileLocked) {
    struct Case {
        int32_t raidBad, temperatureHot, locked;
        std::vector<Sent> expected;
    };
    // The cases run in turn on one fixture, and each takes only its own messages. RAID comes
    // before temperature and temperature before lock, and a locked drive raises no RAID
    // notification even with raidBad set.
    const std::vector<Case> cases = {
        {0, 0, 0, {}},
        {1, 1, 0, {Information(kRaidUuid, kRaidLabel), Information(kHotUuid, kHotLabel)}},
        {1, 0, 1, {Information(kLockUuid, kLockLabel)}},
        {1, 1, 1, {Information(kHotUuid, kHotLabel), Information(kLockUuid, kLockLabel)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raidBad << c.temperatureHot << c.locked);
        RaiseDriveNotifications(portal_, Drive(c.raidBad, c.temperatureHot, c.locked));
        EXPECT_EQ(TakeSent(), c.expected);
    }
}

TEST_F(DriveNotificationsTest, DriveFirstSeenLockedIsPostedThenNotified) {
    DeviceRecord locked = Drive(0, 0, 1);
    // The reconciler posts the new drive before raising its lock notification.
    devices_.ReconcileDevices(portal_, {locked});
    EXPECT_EQ(TakeSent(),
              (std::vector<Sent>{Device("device.post"), Information(kLockUuid, kLockLabel)}));
}

TEST_F(DriveNotificationsTest, TemperatureHotColdHotRaisesWithdrawsRaisesUnderOneUuid) {
    DeviceRecord reported = Drive(0, 0, 0);
    // The reported record takes each current temperature flag in place, so the second call
    // withdraws and the third raises again under the same uuid.
    for (int32_t hot : {1, 0, 1}) {
        UpdateDriveNotifications(portal_, reported, Drive(0, hot, 0));
        EXPECT_EQ(reported.temperatureHot, hot);
    }
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{Information(kHotUuid, kHotLabel), Withdrawal(kHotUuid),
                                             Information(kHotUuid, kHotLabel)}));
}

TEST_F(DriveNotificationsTest, PersistingConditionsSendNothing) {
    DeviceRecord reported = Drive(1, 1, 0);
    // Both conditions were already reported, so nothing changes and nothing is sent.
    UpdateDriveNotifications(portal_, reported, Drive(1, 1, 0));
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(DriveNotificationsTest, RaidNotificationIsFrozenWhileLockedAndComparedAfterUnlock) {
    struct Case {
        int32_t raidAfterUnlock;
        std::vector<Sent> afterUnlock;
    };
    const std::vector<Case> cases = {
        {1, {Withdrawal(kLockUuid)}},
        {0, {Withdrawal(kRaidUuid), Withdrawal(kLockUuid)}},
    };
    for (const Case& c : cases) {
        // Each case starts from a record whose RAID notification is already raised.
        DeviceRecord reported = Drive(1, 0, 0);  // RAID notification raised
        // A locked drive reads as RAID-good.
        UpdateDriveNotifications(portal_, reported, Drive(0, 0, 1));
        EXPECT_EQ(TakeSent(), (std::vector<Sent>{Information(kLockUuid, kLockLabel)}));
        // While the drive is locked, the reported raidBad stays 1 instead of taking the locked
        // reading of 0, so the RAID notification is left as it was.
        EXPECT_EQ(reported.raidBad, 1);
        EXPECT_EQ(reported.locked, 1);

        // After unlock the RAID state is compared again: still bad keeps the notification, while
        // good withdraws it ahead of the lock withdrawal.
        UpdateDriveNotifications(portal_, reported, Drive(c.raidAfterUnlock, 0, 0));
        EXPECT_EQ(TakeSent(), c.afterUnlock);
        EXPECT_EQ(reported.raidBad, c.raidAfterUnlock);
        EXPECT_EQ(reported.locked, 0);
    }
}

TEST_F(DriveNotificationsTest, UnlockedDriveIsPutThenItsLockNotificationWithdrawn) {
    DeviceRecord locked = Drive(0, 0, 1);
    devices_.ReconcileDevices(portal_, {locked});
    // Discards the post and lock notification from the first pass.
    TakeSent();
    DeviceRecord unlocked = Drive(0, 0, 0);
    devices_.ReconcileDevices(portal_, {unlocked});
    // The put for the changed record goes out before the lock notification is withdrawn.
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{Device("device.put"), Withdrawal(kLockUuid)}));
}

TEST_F(DriveNotificationsTest, TextsComeFromTheLocaleManagerWithTheDriveName) {
    // With a locale manager, labels come from the scripted file with the drive name in their slot;
    // the lock label is not in the file and stays its key.
    LocaleMgrTmx::CreateInstance();
    RaiseDriveNotifications(portal_, Drive(1, 1, 1));
    // This drive is RAID-bad and unlocked, so it raises only the RAID notification, which comes
    // last in the expected list.
    RaiseDriveNotifications(portal_, Drive(1, 0, 0));
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{
                              Information(kHotUuid, "My Drive runs\ntoo hot."),
                              Information(kLockUuid, kLockLabel),  // not in the file: the key
                              Information(kRaidUuid, "RAID set of My Drive is degraded."),
                          }));
}

}  // namespace
