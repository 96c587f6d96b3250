#pragma once
// One running instance per user: the first start owns a lock and a Unix socket; a later start
// hands its arguments and working directory over that socket and ends once the running instance
// acknowledged them. An instance that is quitting takes no more hand-overs: a later start then
// waits for it to let go of the lock and becomes the running instance itself, so a start during
// a quit is never lost.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace vigil::platform {

// What a later start handed to the running instance.
struct Handoff {
  std::vector<std::string> args;  // the program path first
  std::string working_dir;
};

// The hand-over's wire form: the number of texts, then each text as its length and its bytes
// (lengths as 32-bit little-endian numbers), the working directory first. decode_handoff gives
// none for anything else: a count of 0, a text cut short, or bytes after the last text.
std::string encode_handoff(const Handoff& handoff);
std::optional<Handoff> decode_handoff(std::string_view message);

// The folder that holds the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute path,
// else `fallback` (the application data directory).
std::filesystem::path single_instance_dir(const std::filesystem::path& fallback);

// The lock file that claim_single_instance takes in `dir`.
std::filesystem::path instance_lock_path(const std::filesystem::path& dir, const std::string& name);

// How long a later start waits for a running instance that does not acknowledge its hand-over (it
// is quitting) to release the lock.
inline constexpr std::chrono::seconds kQuittingInstanceWait{20};

// Held by the running instance for its whole life. Destroying it stops listening, removes the
// socket and releases the lock.
class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts a thread that accepts hand-overs from later starts of the same user and calls
  // `on_handoff` on that thread for each one, then acknowledges it. Call at most once.
  void listen(std::function<void(Handoff)> on_handoff);
  // Takes no more hand-overs (the socket goes) but keeps the lock until destroyed, so that later
  // starts wait for this instance to end instead of handing over to it. Call when quitting
  // begins, on the thread that destroys the lock; calling it again does nothing.
  void stop_listening();

  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Another instance was running and acknowledged the hand-over (`delivered` false when it could not
// be reached and kept the lock for kQuittingInstanceWait: the caller still ends, as the running
// instance owns the lock).
struct HandedOver {
  bool delivered = false;
};

using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;

// Takes the lock "<name>.lock" in `dir` (created when missing), or, when another process holds
// it, sends `handoff` to its socket "<name>.sock"; when that instance does not acknowledge it,
// takes the lock once that instance released it. Fails only when the folder or the lock file
// cannot be used at all.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const std::string& name,
                                            const Handoff& handoff);

}  // namespace vigil::platform
