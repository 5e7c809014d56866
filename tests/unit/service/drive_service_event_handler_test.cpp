/*
 * Tests CHVDriveServiceEventHandler, the sink that subscribes to the drive service's
 * IDriveServiceEvents connection point. EventService fakes a service that exposes
 * IConnectionPointContainer. FakeConnectionPoint holds one reference per subscriber from Advise
 * until Unadvise and fires events through IDispatch::Invoke. The tests check that a new sink asks
 * for an immediate poll and that only the devices-changed event sets its flag. They also check the
 * three interfaces it answers, that it works unsubscribed when any subscription step fails, and
 * that its subscription ends exactly once, by Disconnect or by its last Release.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/com_object.h"
#include "service/drive_service_event_handler.h"
#include "tests/support/fake_drive_service.h"

namespace {

// The service's connection point for IDriveServiceEvents: holds each subscriber as a real
// service does (one reference, taken through the event interface) until Unadvise.
class FakeConnectionPoint
    : public test_support::FakeUnknown<IConnectionPoint, IID_IConnectionPoint> {
  public:
    // Setting a failure here makes Advise return it before any subscriber is taken.
    HRESULT adviseResult = S_OK;
    // Every Advise hands out this one cookie and Unadvise accepts only it, so the tests expect 41
    // in unadvised.
    DWORD nextCookie = 41;
    std::vector<IDispatch*> subscribers;
    std::vector<DWORD> unadvised;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (FAILED(adviseResult))
            return adviseResult;
        IDispatch* events = nullptr;
        // The reference that subscribers keeps is the one this QueryInterface adds; a sink without
        // the event interface cannot connect.
        if (FAILED(
                sink->QueryInterface(IID_IDriveServiceEvents, reinterpret_cast<void**>(&events))))
            return CONNECT_E_CANNOTCONNECT;
        subscribers.push_back(events);
        *cookie = nextCookie;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        // Every cookie is recorded, even a rejected one, so tests can count Unadvise attempts.
        unadvised.push_back(cookie);
        if (cookie != nextCookie || subscribers.empty())
            return CONNECT_E_NOCONNECTION;
        // Drops the latest subscriber and releases the reference taken in Advise.
        IDispatch* sink = subscribers.back();
        subscribers.pop_back();
        sink->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // The service fires an event to every subscriber.
    HRESULT Fire(DISPID id) {
        // Returns the last sink's result, or S_OK when nobody is subscribed.
        HRESULT result = S_OK;
        for (IDispatch* sink : subscribers) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            result =
                sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        }
        return result;
    }
};

// A service object with or without a connection point container.
class EventService : public test_support::FakeDriveService, public IConnectionPointContainer {
  public:
    // hasContainer false hides the container from QueryInterface; hasPoint false makes
    // FindConnectionPoint fail.
    bool hasContainer = true;
    bool hasPoint = true;
    long containerReferences = 0;
    FakeConnectionPoint point;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Answers the container interface only when it is enabled; every other IID, including the
        // drive-service ones, goes to the base.
        if (hasContainer && IsEqualGUID(iid, IID_IConnectionPointContainer)) {
            return AnswerQueryInterface(
                iid, object,
                {{IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
        }
        return FakeDriveService::QueryInterface(iid, object);
    }
    // Both interfaces share the base count, which is what service.references checks.
    ULONG STDMETHODCALLTYPE AddRef() override { return FakeDriveService::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return FakeDriveService::Release(); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** found) override {
        *found = nullptr;
        if (!hasPoint || iid != IID_IDriveServiceEvents)
            return CONNECT_E_NOCONNECTION;
        // The caller gets its own reference to the point, so the tests expect point.references
        // back at 1 once the sink has released it.
        point.AddRef();
        *found = &point;
        return S_OK;
    }
};

TEST(DriveServiceEventHandlerTest, NewSinkIsSubscribedAndAsksForAPoll) {
    EventService service;
    auto* sink = new CHVDriveServiceEventHandler(&service);
    // A new sink starts with devicesChanged 1, requesting a poll before any event arrives.
    EXPECT_EQ(sink->devicesChanged, 1);
    EXPECT_TRUE(sink->IsSubscribed());
    ASSERT_EQ(service.point.subscribers.size(), 1u);
    // A count of 1 means the sink released the container it queried for.
    EXPECT_EQ(service.references, 1);  // the container was released again
    // Disconnect comes first so the point's reference is gone before the test's Release.
    sink->Disconnect();
    sink->Release();
}

TEST(DriveServiceEventHandlerTest, EventOneSetsTheFlagAndOthersChangeNothing) {
    EventService service;
    auto* sink = new CHVDriveServiceEventHandler(&service);
    // Cleared by hand so that only the fired events can set it again.
    sink->devicesChanged = 0;
    EXPECT_EQ(service.point.Fire(2), S_OK);
    EXPECT_EQ(sink->devicesChanged, 0);
    EXPECT_EQ(service.point.Fire(0), S_OK);
    EXPECT_EQ(sink->devicesChanged, 0);
    EXPECT_EQ(service.point.Fire(kDispidDevicesChanged), S_OK);
    EXPECT_EQ(sink->devicesChanged, 1);
    // A direct Invoke with null DISPPARAMS still returns S_OK.
    EXPECT_EQ(sink->Invoke(1, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    sink->Disconnect();
    sink->Release();
}

TEST(DriveServiceEventHandlerTest, AnswersOnlyItsThreeInterfaces) {
    // With a null service no subscription is made, and the count starts at 1.
    CHVDriveServiceEventHandler* sink = new CHVDriveServiceEventHandler(nullptr);
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IDriveServiceEvents}) {
        void* object = nullptr;
        EXPECT_EQ(sink->QueryInterface(*iid, &object), S_OK);
        // All three IIDs give the same IDispatch pointer, each with an added reference that the
        // loop gives back.
        EXPECT_EQ(object, static_cast<IDispatch*>(sink));
        EXPECT_EQ(sink->Release(), 1u);
    }
    for (const IID* iid : {&IID_IDrive, &IID_IConnectionPoint, &IID_IEnumVARIANT}) {
        void* object = sink;
        // A rejected query nulls the out pointer even when it held a value.
        EXPECT_EQ(sink->QueryInterface(*iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    UINT count = 0;
    DISPID id = 0;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(sink->GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, nullptr, 0, 0, &id), E_NOTIMPL);
    EXPECT_EQ(sink->AddRef(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u);
}

TEST(DriveServiceEventHandlerTest, WorksUnsubscribedWhenTheServiceOffersNoConnectionPoint) {
    struct Case {
        const char* name;
        bool hasContainer;
        bool hasPoint;
        HRESULT advise;
    };
    const Case cases[] = {{"no container", false, true, S_OK},
                          {"no connection point", true, false, S_OK},
                          {"advise fails", true, true, E_FAIL}};
    // In each row one subscription step fails; the sink stays unsubscribed, still asks for a poll,
    // and releases both the point and the service.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventService service;
        service.hasContainer = c.hasContainer;
        service.hasPoint = c.hasPoint;
        service.point.adviseResult = c.advise;
        auto* sink = new CHVDriveServiceEventHandler(&service);
        EXPECT_FALSE(sink->IsSubscribed());
        EXPECT_EQ(sink->devicesChanged, 1);
        EXPECT_EQ(service.point.references, 1);
        EXPECT_EQ(service.references, 1);
        sink->Disconnect();
        // An unsubscribed sink never calls Unadvise, and the single Release destroys it.
        EXPECT_TRUE(service.point.unadvised.empty());
        EXPECT_EQ(sink->Release(), 0u);
    }
}

TEST(DriveServiceEventHandlerTest, DisconnectEndsTheSubscriptionOnce) {
    EventService service;
    auto* sink = new CHVDriveServiceEventHandler(&service);
    EXPECT_EQ(sink->AddRef(), 3u);  // the agent's, the service's and ours
    EXPECT_EQ(sink->Release(), 2u);

    // Unadvise with cookie 41 drops the point's reference on the sink and releases the point.
    sink->Disconnect();
    EXPECT_EQ(service.point.unadvised, (std::vector<DWORD>{41}));
    EXPECT_TRUE(service.point.subscribers.empty());
    EXPECT_EQ(service.point.references, 1);
    EXPECT_FALSE(sink->IsSubscribed());

    // A second Disconnect makes no second Unadvise call.
    sink->Disconnect();
    EXPECT_EQ(service.point.unadvised.size(), 1u);
    EXPECT_EQ(sink->Release(), 0u);  // the service's reference went with Unadvise
    EXPECT_EQ(service.point.unadvised.size(), 1u);
}

TEST(DriveServiceEventHandlerTest, LastReleaseUnadvisesWhenStillSubscribed) {
    EventService service;
    auto* sink = new CHVDriveServiceEventHandler(&service);
    // A service that dropped its reference without ending the subscription.
    service.point.subscribers.back()->Release();
    // The point no longer holds the sink, so the sink's own Unadvise on 41 will fail with
    // CONNECT_E_NOCONNECTION but is still recorded.
    service.point.subscribers.clear();
    // The last Release still calls Unadvise because the sink believes it is subscribed, and it
    // releases the point.
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(service.point.unadvised, (std::vector<DWORD>{41}));
    EXPECT_EQ(service.point.references, 1);
}

}  // namespace
