// TSharedRef<T>: one counted reference to an intrusively counted object (a
// TSharedObject or anything else with AddRef() and Release()). Copying adds a
// reference, moving hands it over, destruction and Reset() give it back. The
// objects keep their own counts; the holder only pairs the calls, so a new
// object still starts at the count its class gives it (one for a shared
// object) and a holder adopts that first reference rather than adding one.
//
// How a holder gets its reference is said where it is made:
//   TSharedRef<T>::Adopt(p)  takes over a reference the caller owns (a new
//                            object, a factory's result, a slot's reference)
//   TSharedRef<T>::Share(p)  adds a reference of its own
//   MakeSharedRef<T>(args...) adopts a new T
// Detach() hands the reference back to the caller (for a record slot or a
// variant that keeps it by hand). Not thread-safe, as the counts are not.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vex {

template <class T>
class TSharedRef {
 public:
  TSharedRef() noexcept = default;
  TSharedRef(std::nullptr_t) noexcept {}  // a null holder

  // Takes over one reference the caller owns; nil gives an empty holder.
  static TSharedRef Adopt(T* object) noexcept { return TSharedRef(object); }
  // Adds one reference to object; nil gives an empty holder.
  static TSharedRef Share(T* object) {
    if (object != nullptr) object->AddRef();
    return TSharedRef(object);
  }

  TSharedRef(const TSharedRef& other) : FObject(other.FObject) {
    if (FObject != nullptr) FObject->AddRef();
  }
  TSharedRef(TSharedRef&& other) noexcept : FObject(other.FObject) { other.FObject = nullptr; }
  // From a holder of a derived class.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TSharedRef(const TSharedRef<U>& other) : TSharedRef(Share(other.Get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TSharedRef(TSharedRef<U>&& other) noexcept : FObject(other.Detach()) {}

  ~TSharedRef() { Reset(); }

  // The new reference is taken before the old one goes, so assigning a
  // holder of the same object (or one the old object alone keeps alive) is safe.
  TSharedRef& operator=(const TSharedRef& other) {
    if (this != &other) TSharedRef(other).Swap(*this);
    return *this;
  }
  TSharedRef& operator=(TSharedRef&& other) noexcept {
    TSharedRef(std::move(other)).Swap(*this);
    return *this;
  }

  T* Get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  T& operator*() const noexcept { return *FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

  // Gives the reference back (the object goes with its last one); empty afterwards.
  void Reset() noexcept {
    T* object = FObject;
    FObject = nullptr;
    if (object != nullptr) object->Release();
  }
  // The reference goes to the caller, who releases it; empty afterwards.
  [[nodiscard]] T* Detach() noexcept {
    T* object = FObject;
    FObject = nullptr;
    return object;
  }
  void Swap(TSharedRef& other) noexcept { std::swap(FObject, other.FObject); }

  friend bool operator==(const TSharedRef& a, const TSharedRef& b) noexcept {
    return a.FObject == b.FObject;
  }
  friend bool operator==(const TSharedRef& a, std::nullptr_t) noexcept {
    return a.FObject == nullptr;
  }

 private:
  explicit TSharedRef(T* object) noexcept : FObject(object) {}

  T* FObject = nullptr;
};

// A new T(args...), adopted: the holder has the object's first reference.
template <class T, class... Args>
TSharedRef<T> MakeSharedRef(Args&&... args) {
  return TSharedRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace vex
