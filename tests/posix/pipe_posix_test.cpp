// The posix pipe client against real Unix sockets in a machine root: open errors, the peer
// check, busy servers, message exchange, the exchange bound, the wait bound a timer event shares
// and the close signal that ends every wait.
#include "posix/pipe_posix.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/filesystem.h"
#include "posix/clock_posix.h"
#include "posix/window_host_posix.h"

namespace {

namespace fs = std::filesystem;
using hv_machine::Machine;
using posix_layer::PosixPipeClient;
using posix_layer::SocketAddress;

constexpr std::u16string_view kPipe = u"\\\\.\\pipe\\jdoe.hvn.smb.7uF14r";

// A listening socket at the pipe's place; the test accepts and answers by hand.
class Listener {
  public:
    Listener(const fs::path& path, int backlog) {
        fs::create_directories(path.parent_path());
        SocketAddress address(path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::copy(address.Path().begin(), address.Path().end(), un.sun_path);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&un), sizeof(un)) == 0 &&
                 listen(fd_, backlog) == 0;
    }
    ~Listener() { close(fd_); }
    bool Bound() const { return bound_; }

    int Accept() { return accept(fd_, nullptr, nullptr); }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

std::string ReadAll(int fd) {
    std::string all;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

class PipePosixTest : public ::testing::Test {
  protected:
    PipePosixTest() {
        root = fs::temp_directory_path() /
               ("hv-pipe-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root);
        std::ofstream(root / "machine.json") << "{}";
        machine = std::make_unique<Machine>(root);
    }
    ~PipePosixTest() override { fs::remove_all(root); }

    fs::path PipePath() const { return root / "pipe" / "jdoe.hvn.smb.7uF14r"; }

    static inline int counter = 0;
    fs::path root;
    std::unique_ptr<Machine> machine;
};

TEST_F(PipePosixTest, NoServerIsFileNotFound) {
    PosixPipeClient client(*machine);
    EXPECT_EQ(client.Open(kPipe), platform::kErrorFileNotFound);
}

TEST_F(PipePosixTest, SocketLeftByAGoneServerIsFileNotFound) {
    { Listener gone(PipePath(), 1); }
    ASSERT_TRUE(fs::exists(PipePath()));
    PosixPipeClient client(*machine);
    EXPECT_EQ(client.Open(kPipe), platform::kErrorFileNotFound);
}

TEST_F(PipePosixTest, ExchangesOneRequestAndReply) {
    Listener listener(PipePath(), 4);
    ASSERT_TRUE(listener.Bound());
    std::string received;
    std::thread server([&] {
        int fd = listener.Accept();
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        received.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
        (void)!write(fd, reply.data(), reply.size());
        close(fd);
    });
    PosixPipeClient client(*machine);

    ASSERT_EQ(client.Open(kPipe), 0u);
    EXPECT_EQ(client.Write("hello"), 0u);
    std::string reply;
    EXPECT_EQ(client.Read(4096, reply), 0u);
    server.join();
    std::string after;
    EXPECT_EQ(client.Read(4096, after), platform::kErrorBrokenPipe);
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.Close());

    EXPECT_EQ(received, "hello");
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n\r\n");
}

TEST_F(PipePosixTest, ServerOfAnotherUserIsRefusedAndHearsNothing) {
    Listener listener(PipePath(), 4);
    PosixPipeClient::Options options;
    options.serverUid = geteuid() + 1;
    PosixPipeClient client(*machine, options);

    EXPECT_EQ(client.Open(kPipe), platform::kErrorAccessDenied);
    EXPECT_NE(client.Write("secret"), 0u);

    int fd = listener.Accept();
    EXPECT_EQ(ReadAll(fd), "");
    close(fd);
}

TEST_F(PipePosixTest, StalledServerEndsTheExchangeAtTheBound) {
    Listener listener(PipePath(), 4);
    PosixPipeClient::Options options;
    options.exchangeBound = std::chrono::milliseconds(50);
    PosixPipeClient client(*machine, options);

    ASSERT_EQ(client.Open(kPipe), 0u);
    EXPECT_EQ(client.Write("request"), 0u);
    std::string reply;
    EXPECT_EQ(client.Read(4096, reply), platform::kErrorBrokenPipe);
    EXPECT_TRUE(reply.empty());
}

TEST_F(PipePosixTest, FullBacklogIsBusyUntilTheServerTakesAConnection) {
    Listener listener(PipePath(), 0);
    PosixPipeClient first(*machine);
    ASSERT_EQ(first.Open(kPipe), 0u);
    PosixPipeClient second(*machine);

    ASSERT_EQ(second.Open(kPipe), platform::kErrorPipeBusy);
    EXPECT_FALSE(second.WaitUntilAvailable(kPipe, 20));

    int taken = listener.Accept();
    EXPECT_TRUE(second.WaitUntilAvailable(kPipe, 2000));
    EXPECT_EQ(second.Open(kPipe), 0u);
    close(taken);
}

TEST_F(PipePosixTest, LongMachineRootsStillReachThePipe) {
    root /= std::string(120, 'r');
    fs::create_directories(root);
    machine = std::make_unique<Machine>(root);
    Listener listener(PipePath(), 4);
    ASSERT_TRUE(listener.Bound());
    PosixPipeClient client(*machine);

    EXPECT_EQ(client.Open(kPipe), 0u);
}

// A server that keeps its backlog full for a while and then takes the connection but never
// answers: the busy wait and the exchange share the bound, they do not each take their own.
TEST_F(PipePosixTest, BusyWaitsAndTheExchangeShareOneWaitBound) {
    Listener listener(PipePath(), 0);
    PosixPipeClient filler(*machine);
    ASSERT_EQ(filler.Open(kPipe), 0u);
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(listener.Accept());  // the filler's place frees up; the agent's is never answered
    });
    PosixPipeClient client(*machine);  // each exchange's own bound is the real 20 s
    auto start = std::chrono::steady_clock::now();
    client.BeginWaitBound(600);

    ASSERT_EQ(client.Open(kPipe), platform::kErrorPipeBusy);
    ASSERT_TRUE(client.WaitUntilAvailable(kPipe, 20000));
    ASSERT_EQ(client.Open(kPipe), 0u);
    EXPECT_EQ(client.Write("request"), 0u);
    std::string reply;
    EXPECT_EQ(client.Read(4096, reply), platform::kErrorBrokenPipe);
    client.Close();
    EXPECT_FALSE(client.WaitUntilAvailable(kPipe, 20000)) << "the bound has run out";
    auto took = std::chrono::steady_clock::now() - start;
    client.EndWaitBound();
    server.join();

    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LT(took, std::chrono::seconds(3));
}

class IgnoringSink : public platform::IWindowSink {
  public:
    void OnMessage(uint32_t, platform::WParam, platform::LParam) override {}
    void OnTimer(uintptr_t) override {}
};

// SIGTERM reaches the agent's window as WM_CLOSE; every wait in the layer ends at once then, a
// held exchange, a busy wait and the sleep after a failed open alike, and also when the signal
// came before the wait began.
TEST_F(PipePosixTest, ACloseSignalEndsEveryWaitAtOnce) {
    posix_layer::PosixClock clock;
    posix_layer::PosixWindowHost host(*machine, clock);
    IgnoringSink sink;
    ASSERT_TRUE(host.Create(u"HVVazozAdivu", sink));
    Listener listener(PipePath(), 0);
    PosixPipeClient client(*machine);
    ASSERT_EQ(client.Open(kPipe), 0u);
    ASSERT_EQ(client.Write("request"), 0u);
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGTERM);
    });
    auto start = std::chrono::steady_clock::now();

    std::string reply;
    EXPECT_EQ(client.Read(4096, reply), platform::kErrorBrokenPipe);
    PosixPipeClient busy(*machine);
    EXPECT_EQ(busy.Open(kPipe), platform::kErrorPipeBusy);
    EXPECT_FALSE(busy.WaitUntilAvailable(kPipe, 20000));
    clock.Sleep(5000);
    auto took = std::chrono::steady_clock::now() - start;
    closer.join();

    EXPECT_TRUE(posix_layer::CloseSignalReceived());
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
