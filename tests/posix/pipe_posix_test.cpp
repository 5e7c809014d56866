// The posix pipe client against real Unix sockets in a machine root: open errors, the peer
// check, busy servers, message exchange and the exchange bound.
#include "platform/posix/pipe_posix.h"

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

}  // namespace
