// Test support: an in-memory IDriveService that lists no drives and records what the agent asks
// of it, and a connector that hands it out.
#pragma once

#include <cstdint>
#include <vector>

#include "hv_com.h"
#include "platform/drive_service_connector.h"
#include "service/drive_service.h"

namespace test_support {

// IUnknown and IDispatch plumbing shared by the fakes: counted references, no type information.
template <typename Interface>
class FakeDispatch : public Interface {
  public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // The fakes live on the test's stack: counting is for checking balance, never for freeing.
    long references = 1;
};

class EmptyDriveCollection : public FakeDispatch<IDriveCollection> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDriveCollection) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** enumerator) override {
        *enumerator = nullptr;
        return E_FAIL;
    }
};

class FakeDriveService : public FakeDispatch<IDriveService> {
  public:
    struct Forwarded {
        ULONG message;
        ULONGLONG wParam;
        LONGLONG lParam;
    };

    HRESULT queryStatusResult = S_OK;
    HRESULT getDevicesResult = S_OK;
    int getDevicesCalls = 0;
    int queryStatusCalls = 0;
    std::vector<Forwarded> forwarded;
    EmptyDriveCollection collection;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDriveService) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetDevices(IDriveCollection** devices) override {
        ++getDevicesCalls;
        if (FAILED(getDevicesResult)) {
            *devices = nullptr;
            return getDevicesResult;
        }
        collection.AddRef();
        *devices = &collection;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryStatus(LONG* status) override {
        ++queryStatusCalls;
        *status = 0;
        return queryStatusResult;
    }
    HRESULT STDMETHODCALLTYPE ForwardSystemEvent(ULONG message, ULONGLONG wParam, LONGLONG lParam,
                                                 LONG* result) override {
        forwarded.push_back({message, wParam, lParam});
        *result = 0;
        return S_OK;
    }
};

// Hands out `service` (one reference per connection) unless creation is set to fail.
class FakeDriveServiceConnector : public platform::IDriveServiceConnector {
  public:
    explicit FakeDriveServiceConnector(FakeDriveService& service) : service_(&service) {}

    HRESULT createResult = S_OK;
    int createCalls = 0;

    // A restarted service is a new object.
    void Replace(FakeDriveService& service) { service_ = &service; }

    HRESULT CreateDriveService(IDriveService** service) override {
        ++createCalls;
        if (FAILED(createResult)) {
            *service = nullptr;
            return createResult;
        }
        service_->AddRef();
        *service = service_;
        return S_OK;
    }

  private:
    FakeDriveService* service_;
};

}  // namespace test_support
