#pragma once
// A display of the test's own in front of an X server, for a program to
// connect to instead of the server: it passes the protocol through both
// ways, counting the replies the server sends, and from a chosen reply on
// holds back all that the server says. The program then waits for that
// reply as it would for a server that ended before sending it; once the
// server closes a connection, the relay closes the program's end of it. A
// test can so end a display at a moment of its client's start that no
// clock could pick, the same moment on every run.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace savertest {

class DisplayRelay {
 public:
  // The reply the hold begins with: the `number`th the relay passes, on
  // any of the program's connections, or with `afterGlx`, the `number`th after the first reply to a
  // request of the GLX extension (0: that reply), which a program's graphics
  // library makes as it starts. A number of 0 without `afterGlx`: no hold.
  struct Hold {
    bool afterGlx = false;
    int number = 0;
  };

  // Relays to the display `server` (":N").
  DisplayRelay(const std::string& server, Hold hold) : hold_(hold) {
    if (server.size() < 2 || server[0] != ':' || pipe2(stop_, O_CLOEXEC) != 0) return;
    serverNumber_ = std::atoi(server.c_str() + 1);
    // A display number no server holds, taken as a server takes it: with a
    // lock file no other server takes over, and the abstract socket that
    // clients try first.
    for (int number = 600; number < 1000 && listener_ < 0; ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
      if (fd < 0) continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
      [[maybe_unused]] const ssize_t written = write(fd, pid, static_cast<std::size_t>(length));
      close(fd);
      listener_ = Listen(number);
      if (listener_ < 0) {
        unlink(lock.c_str());
        continue;
      }
      lock_ = lock;
      name = ":" + std::to_string(number);
    }
    if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~DisplayRelay() {
    if (thread_.joinable()) {
      [[maybe_unused]] const ssize_t written = write(stop_[1], "x", 1);
      thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
    if (!lock_.empty()) unlink(lock_.c_str());
  }
  DisplayRelay(const DisplayRelay&) = delete;
  DisplayRelay& operator=(const DisplayRelay&) = delete;

  // ":M", the relay's display; empty when it could not listen.
  std::string name;
  // Whether the held reply has come: the program waits for it from now on.
  bool Holding() const { return holding_.load(); }
  // The replies passed on so far.
  int Replies() const { return replies_.load(); }

 private:
  static sockaddr_un AbstractAddress(int number, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int written = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(written));
    return address;
  }
  static int Listen(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = AbstractAddress(number, length);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  int ConnectToServer() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = AbstractAddress(serverNumber_, length);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  static bool SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  static std::uint32_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
  }
  static std::uint32_t U32(const std::string& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }
  static std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

  // One client's connection and what is known of it: the opcode of each
  // request by its sequence number, and which asked for GLX's opcode. Both
  // directions are least significant byte first, as on this machine.
  struct Link {
    int client = -1, server = -1;
    std::string fromClient, fromServer;
    bool clientSetUp = false, serverSetUp = false;
    std::uint16_t sequence = 0;
    std::array<std::uint8_t, 65536> opcodes{};
    std::array<bool, 65536> asksForGlx{};
  };

  // The client's complete requests, noted.
  void ReadRequests(Link& link) {
    std::string& b = link.fromClient;
    for (;;) {
      std::size_t size = 0;
      if (!link.clientSetUp) {
        if (b.size() < 12) return;
        size = 12 + Padded(U16(b, 6)) + Padded(U16(b, 8));
        if (b.size() < size) return;
        link.clientSetUp = true;
      } else {
        if (b.size() < 4) return;
        size = std::size_t{U16(b, 2)} * 4;
        if (size == 0) {  // a big request: the length follows
          if (b.size() < 8) return;
          size = std::size_t{U32(b, 4)} * 4;
        }
        if (size < 4 || b.size() < size) return;
        const std::uint16_t sequence = ++link.sequence;
        const auto opcode = static_cast<std::uint8_t>(b[0]);
        link.opcodes[sequence] = opcode;
        constexpr std::uint8_t kQueryExtension = 98;
        link.asksForGlx[sequence] =
            opcode == kQueryExtension && size >= 11 && U16(b, 4) == 3 && b.compare(8, 3, "GLX") == 0;
      }
      b.erase(0, size);
    }
  }

  // The server's complete messages, passed on until the hold; false once
  // the client's end cannot be written.
  bool PassReplies(Link& link) {
    std::string& b = link.fromServer;
    for (;;) {
      std::size_t size = 0;
      bool reply = false;
      if (!link.serverSetUp) {
        if (b.size() < 8) return true;
        size = 8 + std::size_t{U16(b, 6)} * 4;
      } else {
        if (b.size() < 32) return true;
        const auto type = static_cast<std::uint8_t>(b[0] & 0x7F);
        constexpr std::uint8_t kReply = 1, kGenericEvent = 35;
        size = type == kReply || type == kGenericEvent ? 32 + std::size_t{U32(b, 4)} * 4 : 32;
        reply = type == kReply;
      }
      if (b.size() < size) return true;
      link.serverSetUp = true;
      const bool pass = reply ? CountReply(link, b) : !holding_.load();
      if (pass && !SendAll(link.client, reinterpret_cast<const std::uint8_t*>(b.data()), size)) return false;
      b.erase(0, size);
    }
  }

  // Counts the reply at the head of `b`: true while it is passed on, false
  // once the hold has begun, with it or before.
  bool CountReply(Link& link, const std::string& b) {
    if (holding_.load()) return false;
    const auto sequence = static_cast<std::uint16_t>(U16(b, 2));
    if (link.asksForGlx[sequence] && b[8] != 0) glxOpcode_ = static_cast<std::uint8_t>(b[9]);
    const int number = replies_.load() + 1;
    if (firstGlx_ == 0 && glxOpcode_ != 0 && link.opcodes[sequence] == glxOpcode_) firstGlx_ = number;
    const bool holds = hold_.afterGlx ? firstGlx_ != 0 && number - firstGlx_ == hold_.number
                                      : hold_.number != 0 && number == hold_.number;
    if (holds) {
      holding_.store(true);
      return false;
    }
    replies_.store(number);
    return true;
  }

  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  void Run() {
    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
      std::vector<pollfd> looks{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& link : links) {
        looks.push_back({link->client, POLLIN, 0});
        looks.push_back({link->server, POLLIN, 0});
      }
      if (poll(looks.data(), looks.size(), -1) < 0) continue;
      if (looks[0].revents != 0) break;
      const std::size_t polled = links.size();
      if (looks[1].revents & POLLIN) {
        auto link = std::make_unique<Link>();
        link->client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        link->server = ConnectToServer();
        if (link->client >= 0 && link->server >= 0) {
          links.push_back(std::move(link));
        } else {
          Close(link->client);
          Close(link->server);
        }
      }
      for (std::size_t i = 0; i < polled; ++i) {
        Link& link = *links[i];
        std::uint8_t buffer[65536];
        if (looks[2 + 2 * i].revents != 0) {
          const ssize_t got = recv(link.client, buffer, sizeof buffer, 0);
          if (got <= 0 || !SendAll(link.server, buffer, static_cast<std::size_t>(got))) {
            Close(link.client);
            Close(link.server);
          } else {
            link.fromClient.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            ReadRequests(link);
          }
        }
        if (link.server >= 0 && looks[3 + 2 * i].revents != 0) {
          const ssize_t got = recv(link.server, buffer, sizeof buffer, 0);
          if (got > 0) link.fromServer.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
          // The server ended the connection: the client's end closes too,
          // with what was held back never sent.
          if (got <= 0 || !PassReplies(link)) {
            Close(link.client);
            Close(link.server);
          }
        }
      }
      std::erase_if(links, [](const auto& link) { return link->client < 0; });
    }
    for (const auto& link : links) {
      Close(link->client);
      Close(link->server);
    }
  }

  Hold hold_;
  int serverNumber_ = -1;
  int stop_[2] = {-1, -1};
  int listener_ = -1;
  std::string lock_;
  std::thread thread_;
  std::atomic<bool> holding_{false};
  std::atomic<int> replies_{0};
  // The relay's thread's alone: GLX's opcode once the server named it, and
  // the number of the first reply to a GLX request (0: none yet).
  std::uint8_t glxOpcode_ = 0;
  int firstGlx_ = 0;
};

}  // namespace savertest
