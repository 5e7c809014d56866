#include "service/drive_service_event_handler.h"

#include "service/com_object.h"

CHVDriveServiceEventHandler::CHVDriveServiceEventHandler(IDriveService* service)
    : refCount(1), connectionPoint(nullptr), adviseCookie(0), devicesChanged(1) {
    Subscribe(service);
}

void CHVDriveServiceEventHandler::Subscribe(IDriveService* service) {
    if (service == nullptr)
        return;
    IDispatch* self = nullptr;
    QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));

    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(service->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(&container))) &&
        container != nullptr) {
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(container->FindConnectionPoint(IID_IDriveServiceEvents, &point))) {
            connectionPoint = point;
        }
        container->Release();
    }

    if (connectionPoint != nullptr) {
        DWORD cookie = 0;
        if (SUCCEEDED(connectionPoint->Advise(self, &cookie))) {
            adviseCookie = cookie;
        } else {
            // Holding a connection point that never took our subscription would only make
            // Disconnect call Unadvise with a cookie the service never gave out.
            connectionPoint->Release();
            connectionPoint = nullptr;
        }
    }
    self->Release();
}

void CHVDriveServiceEventHandler::Disconnect() {
    // Cleared first: Unadvise makes the service release its reference to us, which may re-enter.
    IConnectionPoint* point = connectionPoint;
    const DWORD cookie = adviseCookie;
    connectionPoint = nullptr;
    adviseCookie = 0;
    if (point != nullptr) {
        point->Unadvise(cookie);
        point->Release();
    }
}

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
    if (id == kDispidDevicesChanged)
        devicesChanged = 1;
    return S_OK;
}
