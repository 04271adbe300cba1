// TPersistent: the root of objects that can be assigned to one another and
// written to a form stream, and the table of published properties through
// which the form stream stand-in (Filer.h) writes and reads them.
//
// Assign copies the source into this object: the source's AssignTo decides,
// and when no class knows the pair the error is EConvertError
// "Cannot assign a %s to a %s" (source class or "nil", then this class).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Metaclass.h"

namespace vex {

class TFiler;
class TPersistent;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// How a published property is written: as a quoted string, an integer, a
// float, an identifier (enumerations, True/False), or as an object of its
// own (a collection, or a persistent whose properties follow with the
// property name and a dot as prefix). Object properties are sub-objects that
// the object owns; references to other components are not streamed.
enum class TPropertyKind { String, Integer, Float, Ident, Object };

struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::String;
  // Value as text: strings as they are, numbers and identifiers as written in
  // a stream (Integer "-12", Float "1.5E-7", Ident "True").
  std::function<std::string(const TPersistent&)> GetText;
  std::function<void(TPersistent&, const std::string&)> SetText;
  // Object kind only.
  std::function<TPersistent*(const TPersistent&)> GetObject;
  // Without an ancestor, a value equal to the default is not written; a
  // property without a default is always written.
  std::optional<std::string> Default;
};

// Published properties of one object, in declaration order (parents first).
class TPropertyList {
 public:
  const std::vector<TPropertyInfo>& Items() const { return FItems; }
  // Case-insensitive (ASCII); nullptr when absent.
  const TPropertyInfo* Find(const std::string& name) const;

  void Add(TPropertyInfo info) { FItems.push_back(std::move(info)); }

  template <class T, class TGet, class TSet>
  void AddString(const char* name, TGet get, TSet set,
                 std::optional<std::string> defaultValue = std::string()) {
    Add({name,
         TPropertyKind::String,
         [get](const TPersistent& o) { return std::string((static_cast<const T&>(o).*get)()); },
         [set](TPersistent& o, const std::string& v) { (static_cast<T&>(o).*set)(v); },
         {},
         std::move(defaultValue)});
  }
  template <class T, class TGet, class TSet>
  void AddInteger(const char* name, TGet get, TSet set,
                  std::optional<std::int64_t> defaultValue = std::nullopt) {
    Add({name,
         TPropertyKind::Integer,
         [get](const TPersistent& o) {
           return std::to_string(static_cast<std::int64_t>((static_cast<const T&>(o).*get)()));
         },
         [set](TPersistent& o, const std::string& v) {
           using TValue = std::decay_t<decltype((static_cast<const T&>(o).*get)())>;
           (static_cast<T&>(o).*set)(static_cast<TValue>(ParseIntegerText(v)));
         },
         {},
         defaultValue ? std::optional<std::string>(std::to_string(*defaultValue)) : std::nullopt});
  }
  template <class T, class TGet, class TSet>
  void AddBoolean(const char* name, TGet get, TSet set, std::optional<bool> defaultValue = false) {
    Add({name,
         TPropertyKind::Ident,
         [get](const TPersistent& o) {
           return std::string((static_cast<const T&>(o).*get)() ? "True" : "False");
         },
         [set](TPersistent& o, const std::string& v) {
           (static_cast<T&>(o).*set)(ParseBooleanIdent(v));
         },
         {},
         defaultValue ? std::optional<std::string>(*defaultValue ? "True" : "False")
                      : std::nullopt});
  }
  template <class T, class TGet, class TSet>
  void AddFloat(const char* name, TGet get, TSet set,
                std::optional<long double> defaultValue = std::nullopt) {
    Add({name,
         TPropertyKind::Float,
         [get](const TPersistent& o) {
           auto v = (static_cast<const T&>(o).*get)();
           return FloatText(static_cast<long double>(v), !std::is_same_v<decltype(v), long double>);
         },
         [set](TPersistent& o, const std::string& v) {
           using TValue = std::decay_t<decltype((static_cast<const T&>(o).*get)())>;
           const long double value = ParseFloatText(v, std::numeric_limits<TValue>::max());
           (static_cast<T&>(o).*set)(static_cast<TValue>(value));
         },
         {},
         defaultValue ? std::optional<std::string>(FloatText(*defaultValue, true)) : std::nullopt});
  }
  // An enumeration written by name: names[i] is the identifier of value i.
  template <class T, class TGet, class TSet>
  void AddEnum(const char* name, TGet get, TSet set, std::vector<std::string> names,
               std::optional<int> defaultValue = std::nullopt) {
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(names));
    Add({name,
         TPropertyKind::Ident,
         [get, shared](const TPersistent& o) {
           return EnumIdent(*shared, static_cast<int>((static_cast<const T&>(o).*get)()));
         },
         [set, shared](TPersistent& o, const std::string& v) {
           using TValue = std::decay_t<decltype((static_cast<const T&>(o).*get)())>;
           (static_cast<T&>(o).*set)(static_cast<TValue>(ParseEnumIdent(*shared, v)));
         },
         {},
         defaultValue ? std::optional<std::string>(EnumIdent(*shared, *defaultValue))
                      : std::nullopt});
  }
  // A persistent sub-object (a collection, a string list, ...), owned by the object.
  template <class T, class TGet>
  void AddObject(const char* name, TGet get) {
    Add({name,
         TPropertyKind::Object,
         {},
         {},
         [get](const TPersistent& o) -> TPersistent* { return (static_cast<const T&>(o).*get)(); },
         std::nullopt});
  }

  // Text forms of the helpers; parse errors raise EReadError.
  static std::int64_t ParseIntegerText(const std::string& text);
  // A value beyond ±maxMagnitude (the property type's largest finite value)
  // is refused: stored, it would become an infinity that no stream holds
  // (fuzz corpus form_stream/float-beyond-double).
  static long double ParseFloatText(
      const std::string& text, long double maxMagnitude = std::numeric_limits<long double>::max());
  // The fewest significant digits (15 to 18) that read back as the same
  // value: the same double when asDouble, else the same long double.
  static std::string FloatText(long double value, bool asDouble = false);
  static bool ParseBooleanIdent(const std::string& text);
  static std::string EnumIdent(const std::vector<std::string>& names, int value);
  static int ParseEnumIdent(const std::vector<std::string>& names, const std::string& text);

 private:
  std::vector<TPropertyInfo> FItems;
};

class TPersistent : public TObject {
  VEX_CLASS(TPersistent, TObject)

 public:
  TPersistent() = default;
  ~TPersistent() override = default;

  // Copies source (may be null) into this object; see the header comment.
  virtual void Assign(const TPersistent* source);

  // Extra stream properties beyond the published ones (see Filer.h).
  virtual void DefineProperties(TFiler& filer);
  // Published properties: each class calls its parent's, then adds its own.
  virtual void GetPropertyList(TPropertyList& list) const;
  // The object this one belongs to in a stream (a collection for its items).
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;

  // Copies this object into dest; the base raises the assign error.
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace vex
