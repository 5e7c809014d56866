// Rendering without a platform: the documents are a pure function of the record and of the
// volume questions passed in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "portal/portal_documents.h"
#include "support/fake_portal_platform.h"

namespace {

using nlohmann::json;
using test_support::AddVolumes;
using test_support::MakeDrive;
using test_support::MakeVolume;

// Answers from fixed sets and remembers what it was asked.
class ScriptedVolumes : public VolumeQuestions {
  public:
    bool IsCdRom(std::u16string_view rootPath) override { return Ask(rootPath, cdRoms); }
    bool IsReadOnly(std::u16string_view rootPath) override { return Ask(rootPath, readOnly); }
    bool UnlockToolExists(std::u16string_view toolPath) override {
        return Ask(toolPath, unlockTools);
    }

    // Every call appends its path to asked in call order, so a test can check which questions were
    // put and in what sequence; the three answer lists are independent of one another.
    std::vector<std::u16string> cdRoms, readOnly, unlockTools, asked;

  private:
    // Exact string match against the given list: a path absent from it, or one differing only in
    // case or a trailing backslash, answers false.
    bool Ask(std::u16string_view path, const std::vector<std::u16string>& yes) {
        asked.emplace_back(path);
        for (const std::u16string& entry : yes) {
            if (entry == path)
                return true;
        }
        return false;
    }
};

// Assumes the envelope shape notification.context[0].model that both device bodies share.
json ModelOf(const std::string& body) {
    return json::parse(body)["notification"]["context"][0]["model"];
}

TEST(PortalDocuments, DeviceBodyAsksOnlyTheQuestionsPassedIn) {
    ScriptedVolumes volumes;
    volumes.readOnly = {u"F:\\"};
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E'), MakeVolume(u'F')});

    // The buffer starts filled so the test shows the call replaces it: parsing would fail if the
    // body were appended to the old text.
    std::string body = "left from the last message";
    portal_documents::DeviceMessageBody(body, record, PortalMessageKind::DevicePut, {volumes, u""});

    // An unlocked drive with two volumes asks about each root once, in record order, and never
    // asks about an unlock tool.
    EXPECT_EQ(volumes.asked, (std::vector<std::u16string>{u"E:\\", u"F:\\"}));
    EXPECT_EQ(json::parse(body)["notification"]["type"], "com.hvn.portal.device.put");
    json model = ModelOf(body);
    EXPECT_EQ(model["volumes"][0]["readOnly"], "false");
    EXPECT_EQ(model["volumes"][1]["readOnly"], "true");
}

TEST(PortalDocuments, LockedDriveOffersTheUnlockAppPassedIn) {
    ScriptedVolumes volumes;
    volumes.unlockTools = {u"F:\\HV Unlocker.exe"};
    DeviceRecord record = MakeDrive();
    record.locked = 1;
    AddVolumes(record, {MakeVolume(u'F')});

    std::string body;
    portal_documents::DeviceMessageBody(body, record, PortalMessageKind::DevicePost,
                                        {volumes, u"C:\\Apps\\Zadoduv.exe"});

    // A locked drive asks only about the unlock tool on its volume, and the app path passed in
    // still becomes the quoted command.
    EXPECT_EQ(volumes.asked, std::vector<std::u16string>{u"F:\\HV Unlocker.exe"});
    json model = ModelOf(body);
    EXPECT_EQ(model["isLocked"], true);
    EXPECT_EQ(model["openAction"]["command"], "\"C:\\Apps\\Zadoduv.exe\"");
}

TEST(PortalDocuments, RefreshShowsACdOnlyDriveWithoutVolumes) {
    ScriptedVolumes volumes;
    volumes.cdRoms = {u"E:\\"};
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E')});

    std::string body;
    portal_documents::DeviceRefreshBody(body, {record}, {volumes, u""});

    // The record keeps its volume, yet the rendered model lists none once its only root answers
    // yes to the CD question.
    EXPECT_EQ(ModelOf(body)["volumes"], json::array());
    EXPECT_EQ(volumes.asked, std::vector<std::u16string>{u"E:\\"});
}

}  // namespace
