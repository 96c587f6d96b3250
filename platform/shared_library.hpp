#pragma once
// A shared library loaded at run time. The desktop part of Vigil (GTK, WebKit, the tray, the
// credential store) is such a library, so that the short-lived status-line processes never pay
// for loading it.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vigil::platform {

class SharedLibrary {
 public:
  // Loads the library with every symbol resolved now, kept local to it. Its code stays mapped
  // until the process ends, even after the handle goes, since threads it started may still run.
  // Fails with the loader's own sentence (missing file, missing dependency, unresolved symbol).
  static Result<SharedLibrary> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of an exported symbol; fails with the loader's sentence when it is not exported.
  Result<void*> symbol(const std::string& name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace vigil::platform
