// win32 layer: implements platform::IPipeClient (platform/pipe.h) with CreateFileW on the pipe.
//
// The handle is overlapped so that a portal that stops answering cannot hold the agent's thread:
// the write and the wait for the reply share one deadline (the earlier of the exchange's own and
// the timer event's wait bound), after which the I/O is cancelled and the exchange fails as a
// broken pipe. A WM_CLOSE posted to the thread ends that wait, and the wait for a busy pipe, at
// once: the exchange is abandoned the same way and the close goes on. The server must run as the
// same user as the agent; the connection is made with identification-level impersonation only, and
// the server's token user is compared with ours before a byte is written.
#include "win32/pipe_win32.h"
#include "win32/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "win32/close_wait.h"
#include "win32/scoped_handle.h"

namespace win32_layer {

namespace {

// WaitNamedPipeW cannot wait for a message as well: it waits in slices this long.
constexpr DWORD kBusyWaitSliceMs = 50;

// The token user SID of a process token, as bytes; empty when it cannot be read.
std::vector<BYTE> TokenUserSid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    DWORD sidLength = GetLengthSid(user->User.Sid);
    auto* sidBytes = static_cast<BYTE*>(user->User.Sid);
    return std::vector<BYTE>(sidBytes, sidBytes + sidLength);
}

std::vector<BYTE> ProcessUserSid(HANDLE process) {
    ScopedHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.Out()))
        return {};
    return TokenUserSid(token.Get());
}

bool ServerRunsAsCurrentUser(HANDLE pipe) {
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverPid))
        return false;
    ScopedHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid));
    if (server.Get() == nullptr)
        return false;
    std::vector<BYTE> serverSid = ProcessUserSid(server.Get());
    std::vector<BYTE> ourSid = ProcessUserSid(GetCurrentProcess());
    return !ourSid.empty() && serverSid == ourSid;
}

class Win32PipeClient : public platform::IPipeClient {
  public:
    explicit Win32PipeClient(uint32_t exchangeBoundMs) : exchangeBoundMs_(exchangeBoundMs) {}
    ~Win32PipeClient() override { Close(); }

    uint32_t Open(std::u16string_view pipeName) override {
        Close();
        WideText name(pipeName);
        ScopedHandle pipe(CreateFileW(
            name.get(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!pipe.IsOpen())
            return GetLastError();
        if (!ServerRunsAsCurrentUser(pipe.Get()))
            return ERROR_ACCESS_DENIED;
        pipe_ = std::move(pipe);
        return 0;
    }

    bool WaitUntilAvailable(std::u16string_view pipeName, uint32_t timeoutMs) override {
        WideText name(pipeName);
        ULONGLONG deadline = WaitDeadline(GetTickCount64() + timeoutMs);
        for (;;) {
            if (CloseIsQueued())
                return false;
            ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kBusyWaitSliceMs));
            if (WaitNamedPipeW(name.get(), slice))
                return true;
            if (GetLastError() != ERROR_SEM_TIMEOUT)
                return false;
        }
    }

    uint32_t Write(std::string_view bytes) override {
        if (!pipe_.IsOpen())
            return ERROR_INVALID_HANDLE;
        StartExchange();
        size_t written = 0;
        while (written < bytes.size()) {
            DWORD chunk = 0;
            uint32_t error = Transfer(false, const_cast<char*>(bytes.data() + written),
                                      static_cast<DWORD>(bytes.size() - written), chunk);
            if (error != 0)
                return error;
            written += chunk;
        }
        return 0;
    }

    uint32_t Read(size_t maxBytes, std::string& into) override {
        into.clear();
        if (!pipe_.IsOpen())
            return ERROR_INVALID_HANDLE;
        StartExchange();
        std::string buffer(maxBytes, '\0');
        DWORD count = 0;
        uint32_t error = Transfer(true, buffer.data(), static_cast<DWORD>(maxBytes), count);
        if (error == 0 || error == ERROR_MORE_DATA)
            into.assign(buffer.data(), count);
        return error;
    }

    void BeginWaitBound(uint32_t boundMs) override { boundDeadline_ = GetTickCount64() + boundMs; }
    void EndWaitBound() override { boundDeadline_ = 0; }

    bool Close() override {
        exchangeStarted_ = false;
        if (!pipe_.IsOpen())
            return false;
        return pipe_.Reset() != FALSE;
    }

  private:
    void StartExchange() {
        if (exchangeStarted_)
            return;
        exchangeStarted_ = true;
        exchangeDeadline_ = WaitDeadline(GetTickCount64() + exchangeBoundMs_);
    }

    // The earlier of `own` and the deadline of the wait bound in force.
    ULONGLONG WaitDeadline(ULONGLONG own) const {
        return boundDeadline_ != 0 ? std::min(own, boundDeadline_) : own;
    }

    // One overlapped ReadFile or WriteFile, waited for until the exchange deadline: 0 or
    // ERROR_MORE_DATA with `count` bytes moved, or the Windows error.
    uint32_t Transfer(bool read, char* data, DWORD size, DWORD& count) {
        count = 0;
        ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (event.Get() == nullptr)
            return GetLastError();
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        BOOL done = read ? ReadFile(pipe_.Get(), data, size, nullptr, &overlapped)
                         : WriteFile(pipe_.Get(), data, size, nullptr, &overlapped);
        if (!done) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
                return error;
            if (error == ERROR_IO_PENDING &&
                WaitUnlessCloseQueued(event.Get(), exchangeDeadline_) != WaitEnd::Ready) {
                CancelIoEx(pipe_.Get(), &overlapped);
                GetOverlappedResult(pipe_.Get(), &overlapped, &count, TRUE);
                count = 0;
                return ERROR_BROKEN_PIPE;
            }
        }
        if (!GetOverlappedResult(pipe_.Get(), &overlapped, &count, TRUE))
            return GetLastError();
        return 0;
    }

    uint32_t exchangeBoundMs_;
    ScopedHandle pipe_;
    bool exchangeStarted_ = false;
    ULONGLONG exchangeDeadline_ = 0;
    ULONGLONG boundDeadline_ = 0;  // 0: no wait bound in force
};

}  // namespace

std::unique_ptr<platform::IPipeClient> MakePipeClient(uint32_t exchangeBoundMs) {
    return std::make_unique<Win32PipeClient>(exchangeBoundMs);
}

}  // namespace win32_layer
