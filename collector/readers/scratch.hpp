#pragma once
// Parsing buffers a line parser keeps in its per-file state, so that reading a file allocates once
// rather than once per line. They are made on first use, are not part of the stored state, and a
// copy of the state starts without them.
#include <memory>

namespace vigil {

template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) {}
  Scratch& operator=(const Scratch&) { return *this; }
  Scratch(Scratch&&) noexcept = default;
  Scratch& operator=(Scratch&&) noexcept = default;
  ~Scratch() = default;

  T& get() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace vigil
