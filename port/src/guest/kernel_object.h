// The runtime's kernel objects (threads, events, ...) are reference counted: a creation or an
// object-table lookup hands over one reference, which a Ref owns and releases. Nothing else in
// the port releases a kernel object by hand.
#pragma once

#include <utility>

namespace qel::kobject {

template <typename Object>
class Ref {
 public:
  Ref() = default;
  explicit Ref(Object* adopted) : object_(adopted) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other)
      reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  // Releases the reference held and takes over the one given.
  void reset(Object* adopted = nullptr) {
    Object* previous = std::exchange(object_, adopted);
    if (previous)
      previous->Release();
  }

  Object* get() const { return object_; }
  Object* operator->() const { return object_; }
  Object& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Object* object_ = nullptr;
};

}  // namespace qel::kobject
