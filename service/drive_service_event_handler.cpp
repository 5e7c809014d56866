/*
 * Receives the drive service's events as a COM sink. The constructor subscribes through the
 * service's connection point, reference counting deletes the object when the last reference goes,
 * and Invoke only records the devices-changed event in a flag. Subscribe keeps the connection
 * point and cookie only after Advise succeeds. Disconnect, called by the owner or by the final
 * Release, hands them back once and clears them. Name and type-info lookups return E_NOTIMPL, so
 * events must arrive by DISPID.
 */
#include "service/drive_service_event_handler.h"

#include <utility>

#include "com/com_object.h"

CHVDriveServiceEventHandler::CHVDriveServiceEventHandler(IDriveService* service) {
    Subscribe(service);
}

void CHVDriveServiceEventHandler::Subscribe(IDriveService* service) {
    if (service == nullptr)
        return;
    // Our own IDispatch, held for the rest of Subscribe and passed to Advise.
    ComRef<IDispatch> self;
    QueryInterface(IID_IDispatch, self.OutVoid());
    ComRef<IConnectionPointContainer> container;
    if (FAILED(service->QueryInterface(IID_IConnectionPointContainer, container.OutVoid())) ||
        !container) {
        return;
    }
    ComRef<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(IID_IDriveServiceEvents, point.Out())) || !point)
        return;
    // A connection point that never took our subscription is not kept: Disconnect would call
    // Unadvise with a cookie the service never gave out.
    DWORD cookie = 0;
    if (SUCCEEDED(point->Advise(self.get(), &cookie))) {
        adviseCookie = cookie;
        connectionPoint = std::move(point);
    }
}

void CHVDriveServiceEventHandler::Disconnect() {
    // Taken out first: Unadvise makes the service release its reference to us, which may re-enter.
    ComRef<IConnectionPoint> point = std::move(connectionPoint);
    const DWORD cookie = std::exchange(adviseCookie, 0);
    if (point)
        point->Unadvise(cookie);
}

// All three interfaces answer with this same object. The event interface has to be listed because
// the connection point may query the sink for it during Advise.
HRESULT STDMETHODCALLTYPE CHVDriveServiceEventHandler::QueryInterface(REFIID iid, void** object) {
    return AnswerQueryInterface(
        iid, object,
        {{IID_IUnknown, this}, {IID_IDispatch, this}, {IID_IDriveServiceEvents, this}});
}

ULONG STDMETHODCALLTYPE CHVDriveServiceEventHandler::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE CHVDriveServiceEventHandler::Release() {
    const LONG count = InterlockedDecrement(&refCount);
    if (count != 0)
        return static_cast<ULONG>(count);
    // Any subscription still recorded is ended before the memory is freed.
    Disconnect();
    delete this;
    return 0;
}

HRESULT STDMETHODCALLTYPE CHVDriveServiceEventHandler::GetTypeInfoCount(UINT*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CHVDriveServiceEventHandler::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CHVDriveServiceEventHandler::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID,
                                                                     DISPID*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CHVDriveServiceEventHandler::Invoke(DISPID id, REFIID, LCID, WORD,
                                                              DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                                              UINT*) {
    // Every other DISPID, and all arguments, are ignored and still answered with S_OK.
    if (id == kDispidDevicesChanged)
        devicesChanged = true;
    return S_OK;
}
