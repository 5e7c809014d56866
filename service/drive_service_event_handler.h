// The agent's receiver for the drive service's outgoing events: a minimal IDispatch that
// subscribes itself through the service's connection point and turns event 1 ("the drives
// changed") into the devicesChanged flag read by the poll tick.
#pragma once

#include "com/com_guards.h"
#include "com/drive_service.h"
#include "hv_com.h"

class CHVDriveServiceEventHandler final : public IDispatch {
  public:
    // Starts with one reference (the agent window's) and subscribes to the service's events when
    // the service offers a connection point for them. Never reports a failure: a sink that could
    // not subscribe simply receives no events.
    explicit CHVDriveServiceEventHandler(IDriveService* service);
    CHVDriveServiceEventHandler(const CHVDriveServiceEventHandler&) = delete;
    CHVDriveServiceEventHandler& operator=(const CHVDriveServiceEventHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    // Ends the subscription now (Unadvise, then lets go of the connection point). The agent calls
    // it before its Release when it drops a connection: the service holds a reference of its own
    // to the sink, and a dead or stopping service must not keep the sink alive. Safe to call
    // more than once.
    void Disconnect();

    bool IsSubscribed() const { return static_cast<bool>(connectionPoint); }

  private:
    ~CHVDriveServiceEventHandler() = default;
    void Subscribe(IDriveService* service);

    LONG refCount = 1;
    ComRef<IConnectionPoint> connectionPoint;
    DWORD adviseCookie = 0;

  public:
    // Set by event 1 and for a new sink; the poll tick clears it.
    bool devicesChanged = true;
};
