/*
 * Keeps a process-wide list of class descriptors that can be searched by name, and raises the
 * errors for abstract and unknown classes. The list stores bare pointers, so a registered
 * descriptor must outlive its entry. One mutex guards each access.
 */
#include "Metaclass.h"

#include <mutex>
#include <vector>

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

struct TClassRegistry {
  std::mutex Lock;
  std::vector<const TMetaclass*> Classes;

  // Takes no lock itself: callers already hold Lock, and std::mutex must not be locked twice by
  // one thread.
  const TMetaclass* Find(std::string_view name) {
    for (const TMetaclass* c : Classes)
      if (SameText(c->ClassName(), name)) return c;
    return nullptr;
  }
};

TClassRegistry& Registry() {
  static TClassRegistry registry;
  return registry;
}

}  // namespace

void RaiseAbstractClass(const TMetaclass& metaclass) {
  throw EAbstractError(
      Format("Cannot create an instance of the abstract class %s", metaclass.ClassName()));
}

void RegisterClass(const TMetaclass& metaclass) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  if (!r.Find(metaclass.ClassName())) r.Classes.push_back(&metaclass);
}

void UnRegisterClass(const TMetaclass& metaclass) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Removes by address, so unregistering a class whose name was already taken leaves the earlier
  // holder in place.
  std::erase(r.Classes, &metaclass);
}

const TMetaclass* GetClass(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.Find(name);
}

const TMetaclass& FindClass(std::string_view name) {
  const TMetaclass* c = GetClass(name);
  if (!c) throw EClassNotFound(Format("Class %s not found", name));
  return *c;
}

}  // namespace vex
