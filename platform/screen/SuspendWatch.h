#pragma once
// The system's notice that it is about to suspend, as the screensaver hears
// it: the login manager announces a suspend with the signal
// PrepareForSleep(true) of org.freedesktop.login1.Manager on the system bus,
// sent by the owner of the name org.freedesktop.login1 (a signal of that
// name from anyone else is not the login manager's and counts for nothing).
//
// The watch has no thread of its own: GIO's D-Bus connection hands the
// signal to a main context that only this object iterates, and the caller's
// loop collects it with TakeRequests, which never waits. Without a bus (a
// container, a build machine) the watch listens to nothing and no request
// ever comes; that is no error.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SuspendWatch {
 public:
  static constexpr const char* kLoginManager = "org.freedesktop.login1";
  static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
  static constexpr const char* kManagerPath = "/org/freedesktop/login1";
  static constexpr const char* kSignal = "PrepareForSleep";

  // Listens on the bus at the D-Bus address `address`; empty: the system bus.
  explicit SuspendWatch(const std::string& address = {});
  ~SuspendWatch();
  SuspendWatch(const SuspendWatch&) = delete;
  SuspendWatch& operator=(const SuspendWatch&) = delete;

  // Whether a bus was reached; when not, Problem says why.
  bool Connected() const;
  const std::string& Problem() const { return problem_; }

  // Handles what the bus delivered since the last call, without waiting:
  // the number of suspend announcements among it.
  std::uint32_t TakeRequests();

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::string problem_;
};

}  // namespace platform
