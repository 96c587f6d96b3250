#include "platform/single_instance.hpp"

#include "base/panic.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/file_replace.hpp"
#include "platform/unique_fd.hpp"

namespace vigil::platform {
namespace {

// A hand-over is small; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kReadTimeoutMs = 2000;
// The running instance's answer once it took a hand-over.
constexpr char kAcknowledged = 'A';
// Between two looks at the lock and the socket while the running instance starts or quits.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() + 1 > sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Only a process of the same user may hand over, and we only hand over to one.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::optional<std::uint32_t> get_u32(std::string_view in, std::size_t& pos) {
  if (in.size() - pos < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  return v;
}

}  // namespace

std::string encode_handoff(const Handoff& h) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(h.args.size() + 1));
  auto put_text = [&](const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
  };
  put_text(h.working_dir);
  for (const auto& a : h.args) put_text(a);
  return out;
}

std::optional<Handoff> decode_handoff(std::string_view in) {
  std::size_t pos = 0;
  auto count = get_u32(in, pos);
  if (!count || *count == 0) return std::nullopt;
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto len = get_u32(in, pos);
    if (!len || in.size() - pos < *len) return std::nullopt;
    texts.emplace_back(in.substr(pos, *len));
    pos += *len;
  }
  if (pos != in.size()) return std::nullopt;
  Handoff h;
  h.working_dir = std::move(texts.front());
  h.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return h;
}

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_message(int fd) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return buf;
    buf.append(chunk, static_cast<std::size_t>(n));
    if (buf.size() > kMaxMessage) return std::nullopt;
  }
}

enum class Sent {
  acknowledged,    // the running instance took it
  unacknowledged,  // written, but the instance ended the connection without taking it
  unreached,       // no socket to connect to (yet, or any more)
  refused,         // the socket belongs to another user, or cannot be used at all
};

// One attempt to hand over; waits for the acknowledgement until `deadline`.
Sent send_handoff(const sockaddr_un& addr, const Handoff& handoff,
                  std::chrono::steady_clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Sent::refused;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN ? Sent::unreached : Sent::refused;
  }
  if (!peer_is_same_user(fd.get())) return Sent::refused;
  // The end of what is written tells the instance the message is whole.
  if (!write_all(fd.get(), encode_handoff(handoff)) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    return Sent::unacknowledged;
  }
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Sent::unacknowledged;
    char answer = 0;
    const ssize_t n = ::read(fd.get(), &answer, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && answer == kAcknowledged ? Sent::acknowledged : Sent::unacknowledged;
  }
}

bool try_lock(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

struct InstanceLock::Impl {
  UniqueFd lock_fd;
  UniqueFd listen_fd;
  UniqueFd wake_fd;
  std::filesystem::path socket_path;
  std::thread listener;

  ~Impl() { stop_listening(); }

  void stop_listening() {
    if (listener.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof(one));
      listener.join();
    }
    if (listen_fd) {
      // Connections still waiting to be accepted are reset: their starts see no acknowledgement
      // and wait for the lock.
      listen_fd.reset();
      std::error_code ec;
      std::filesystem::remove(socket_path, ec);
    }
  }

  void run(const std::function<void(Handoff)>& on_handoff) {
    name_current_thread("single-instance");  // a panic here is logged under this name
    for (;;) {
      pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd conn(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn || !peer_is_same_user(conn.get())) continue;
      auto text = read_message(conn.get());
      if (!text) continue;
      auto handoff = decode_handoff(*text);
      if (!handoff) continue;
      on_handoff(std::move(*handoff));
      write_all(conn.get(), std::string_view(&kAcknowledged, 1));
    }
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::~InstanceLock() = default;

void InstanceLock::stop_listening() {
  impl_->stop_listening();
}

void InstanceLock::listen(std::function<void(Handoff)> on_handoff) {
  if (!impl_->listen_fd || impl_->listener.joinable()) return;
  impl_->wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!impl_->wake_fd) return;
  impl_->listener = std::thread([impl = impl_.get(), cb = std::move(on_handoff)] { impl->run(cb); });
}

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt == '/') return rt;
  return fallback;
}

std::filesystem::path instance_lock_path(const std::filesystem::path& dir, const std::string& name) {
  return dir / (name + ".lock");
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const std::string& name,
                                            const Handoff& handoff) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto lock_path = instance_lock_path(dir, name);
  // Opened by name in a folder the user may share with others: never through another user's link.
  auto opened = open_for_writing(lock_path, O_RDWR | O_CREAT, 0600);
  if (!opened) return fail(ErrorKind::io, "cannot open " + opened.error().message);
  UniqueFd lock_fd = std::move(opened->fd);

  const auto socket_path = dir / (name + ".sock");
  const auto addr = socket_address(socket_path);
  const auto deadline = std::chrono::steady_clock::now() + kQuittingInstanceWait;
  // Sent at most once: an instance that took the text but did not acknowledge it (one from
  // before acknowledgements) must not be handed it again.
  bool sent = !addr;
  while (!try_lock(lock_fd.get())) {
    if (errno != EWOULDBLOCK)
      return fail(ErrorKind::io, "cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    if (!sent) {
      switch (send_handoff(*addr, handoff, deadline)) {
        case Sent::acknowledged:
          return InstanceClaim(HandedOver{true});
        case Sent::refused:
          return InstanceClaim(HandedOver{false});
        case Sent::unacknowledged:
          sent = true;
          break;
        case Sent::unreached:  // starting (its socket is bound right after the lock) or quitting
          break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return InstanceClaim(HandedOver{false});
    std::this_thread::sleep_for(kRetryPause);
  }

  auto impl = std::make_unique<InstanceLock::Impl>();
  impl->lock_fd = std::move(lock_fd);
  impl->socket_path = socket_path;
  // Holding the lock makes any socket file left here stale: a crashed earlier instance's.
  std::filesystem::remove(socket_path, ec);
  if (auto addr = socket_address(socket_path)) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool bound = fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0;
    // Other users are turned away by their credentials anyway; the mode keeps them from connecting.
    if (bound) ::chmod(socket_path.c_str(), 0600);
    // Without a socket this instance still runs; later starts then find no one to hand over to.
    if (bound && ::listen(fd.get(), 8) == 0) impl->listen_fd = std::move(fd);
  }
  return InstanceClaim(std::make_unique<InstanceLock>(std::move(impl)));
}

}  // namespace vigil::platform
