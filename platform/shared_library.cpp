/*
 * Wraps the dynamic loader: open loads a library into a SharedLibrary that owns its handle, symbol
 * looks up addresses through that handle, and the destructor or move assignment closes it. Each
 * call clears dlerror first, so the message read after a failure belongs to that call.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace vigil::platform {
namespace {

// dlerror gives null when the loader recorded no error, and the fallback text is used then.
std::string loader_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return fail(ErrorKind::io, loader_error("cannot load " + path.string()));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before the other's is taken; the other is left null, so its
    // destructor closes nothing.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Result<void*> SharedLibrary::symbol(const std::string& name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) return fail(ErrorKind::io, loader_error(name + " is not exported"));
  return address;
}

}  // namespace vigil::platform
