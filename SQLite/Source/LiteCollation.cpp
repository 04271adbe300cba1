/*
 * Lets application code decide how the engine orders text. Each register call wraps a function or
 * a bound callable in a descriptor, which hands its own address to sqlite3_create_collation. When
 * the engine compares two texts it passes that address back to CompareCallback, and the virtual
 * DoCompare turns the raw byte ranges into the string type its comparison takes. The manager's
 * list owns the descriptors while the engine holds bare pointers to them, so a collation must
 * leave the engine before its descriptor is freed.
 */
#include "LiteCollation.h"

#include "CodePages.h"
#include "Collation.h"
#include "LiteClasses.h"

namespace vex {

namespace {

// The engine's comparison callback. An exception never crosses into the
// engine: a failing comparison answers "equal"
// (LiteCollationTest.ThrowingCollationKeepsTheConnectionUsable).
int CompareCallback(void* user, int length1, const void* s1, int length2, const void* s2) {
  try {
    // Register passed this same base-class pointer as the user argument, so the cast back from
    // void* is exact for every kind of descriptor.
    return static_cast<TCustomLiteCollationDesc*>(user)->DoCompare(s1, length1, s2, length2);
  } catch (...) {
    return 0;
  }
}

}  // namespace

int VexNoCaseCompare(const std::u16string& s1, const std::u16string& s2) {
  const std::u16string a = Utf8ToUtf16(Utf8UpperCase(Utf16ToUtf8(s1)));
  const std::u16string b = Utf8ToUtf16(Utf8UpperCase(Utf16ToUtf8(s2)));
  // Code unit order is not code point order: U+1F600 starts with the unit D83D and so sorts before
  // U+FF21.
  const int c = a.compare(b);
  // compare may return any magnitude and only its sign is kept: "abc" against "ABD" gives -1.
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------

TCustomLiteCollationDesc::TCustomLiteCollationDesc(TSQLiteConnection* connection,
                                                   const std::string& name)
    : FConnection(connection),
      FName(name),
      FTextRepresentation(connection->IsUnicodeDataBase() ? SQLITE_UTF16 : SQLITE_UTF8) {}

// The engine keeps this descriptor's address until UnRegister or the closing of the connection, so
// the object must not be freed in between.
void TCustomLiteCollationDesc::Register() {
  const AnsiString name = Utf8ToAnsi(FName);
  FConnection->API().sqlite3_create_collation(FConnection->Handle(), name.c_str(),
                                              FTextRepresentation, this, &CompareCallback);
}

void TCustomLiteCollationDesc::UnRegister() {
  // A closed connection has no handle to clean up, so the descriptor can be freed without a call
  // to the engine.
  if (!FConnection->GetConnected()) return;
  const AnsiString name = Utf8ToAnsi(FName);
  // A null comparison makes the engine delete the collation. It keeps collations by name and
  // encoding, so both must be the ones that Register used.
  FConnection->API().sqlite3_create_collation(FConnection->Handle(), name.c_str(),
                                              FTextRepresentation, nullptr, nullptr);
}

std::u16string TCustomLiteCollationDesc::WideText(const void* s, int length) const {
  // The length counts bytes, so 6 bytes make 3 UTF-16 units.
  if (FTextRepresentation == SQLITE_UTF16)
    return std::u16string(static_cast<const char16_t*>(s), static_cast<size_t>(length / 2));
  return AnsiToWide(std::string_view(static_cast<const char*>(s), static_cast<size_t>(length)));
}

AnsiString TCustomLiteCollationDesc::AnsiText(const void* s, int length) const {
  if (FTextRepresentation == SQLITE_UTF16)
    return WideToAnsi(
        std::u16string_view(static_cast<const char16_t*>(s), static_cast<size_t>(length / 2)));
  return AnsiString(static_cast<const char*>(s), static_cast<size_t>(length));
}

TLiteCollationDesc::TLiteCollationDesc(TSQLiteConnection* connection, const std::string& name,
                                       TLiteCollation collation, TLiteCollationMethod method)
    : TCustomLiteCollationDesc(connection, name),
      FLiteCollation(collation),
      FLiteCollationMethod(std::move(method)) {}

// Both encodings go through UTF-16 first, so the comparison receives UTF-8 whichever one was
// registered.
int TLiteCollationDesc::DoCompare(const void* s1, int length1, const void* s2, int length2) {
  const std::string a = Utf16ToUtf8(WideText(s1, length1));
  const std::string b = Utf16ToUtf8(WideText(s2, length2));
  // A method that is set wins over the plain function; the manager's overloads pass one of them
  // and null for the other.
  return FLiteCollationMethod ? FLiteCollationMethod(a, b) : FLiteCollation(a, b);
}

TLiteAnsiCollationDesc::TLiteAnsiCollationDesc(TSQLiteConnection* connection,
                                               const std::string& name,
                                               TLiteAnsiCollation collation,
                                               TLiteAnsiCollationMethod method)
    : TCustomLiteCollationDesc(connection, name),
      FLiteAnsiCollation(collation),
      FLiteAnsiCollationMethod(std::move(method)) {}

int TLiteAnsiCollationDesc::DoCompare(const void* s1, int length1, const void* s2, int length2) {
  const AnsiString a = AnsiText(s1, length1);
  const AnsiString b = AnsiText(s2, length2);
  return FLiteAnsiCollationMethod ? FLiteAnsiCollationMethod(a, b) : FLiteAnsiCollation(a, b);
}

TLiteWideCollationDesc::TLiteWideCollationDesc(TSQLiteConnection* connection,
                                               const std::string& name,
                                               TLiteWideCollation collation,
                                               TLiteWideCollationMethod method)
    : TCustomLiteCollationDesc(connection, name),
      FLiteWideCollation(collation),
      FLiteWideCollationMethod(std::move(method)) {}

// With a UTF-16 database this form needs no conversion, as the texts are only copied.
int TLiteWideCollationDesc::DoCompare(const void* s1, int length1, const void* s2, int length2) {
  const std::u16string a = WideText(s1, length1);
  const std::u16string b = WideText(s2, length2);
  return FLiteWideCollationMethod ? FLiteWideCollationMethod(a, b) : FLiteWideCollation(a, b);
}

// ---------------------------------------------------------------------------

TSQLiteCollationManager::~TSQLiteCollationManager() {
  // Destructors are noexcept by default, so an exception that escaped would end the process. The
  // connection must still exist here, because each UnRegister asks it whether it is connected.
  try {
    UnRegistrAllCollations();
  } catch (...) {
    // A destructor never raises.
  }
}

void TSQLiteCollationManager::Add(std::unique_ptr<TCustomLiteCollationDesc> desc) {
  // The old collation goes first: after Register, a removal by name would take the new callback
  // out of the engine again.
  UnRegisterCollation(desc->Name());
  desc->Register();
  // The list takes over only once Register has returned; if that throws, the unique_ptr still
  // frees the descriptor.
  FCollationList.Add(desc.release());
}

void TSQLiteCollationManager::RegisterCollation(const std::string& name, TLiteCollation collation) {
  Add(std::make_unique<TLiteCollationDesc>(FConnection, name, collation, nullptr));
}

void TSQLiteCollationManager::RegisterCollation(const std::string& name,
                                                TLiteCollationMethod collation) {
  // With a null function DoCompare has only the callable to use, so it must not be empty.
  Add(std::make_unique<TLiteCollationDesc>(FConnection, name, nullptr, std::move(collation)));
}

void TSQLiteCollationManager::RegisterAnsiCollation(const std::string& name,
                                                    TLiteAnsiCollation collation) {
  Add(std::make_unique<TLiteAnsiCollationDesc>(FConnection, name, collation, nullptr));
}

void TSQLiteCollationManager::RegisterAnsiCollation(const std::string& name,
                                                    TLiteAnsiCollationMethod collation) {
  Add(std::make_unique<TLiteAnsiCollationDesc>(FConnection, name, nullptr, std::move(collation)));
}

void TSQLiteCollationManager::RegisterWideCollation(const std::string& name,
                                                    TLiteWideCollation collation) {
  Add(std::make_unique<TLiteWideCollationDesc>(FConnection, name, collation, nullptr));
}

void TSQLiteCollationManager::RegisterWideCollation(const std::string& name,
                                                    TLiteWideCollationMethod collation) {
  Add(std::make_unique<TLiteWideCollationDesc>(FConnection, name, nullptr, std::move(collation)));
}

void TSQLiteCollationManager::UnRegisterCollation(const std::string& name) {
  for (int i = 0; i < FCollationList.Count(); ++i) {
    auto* desc = static_cast<TCustomLiteCollationDesc*>(FCollationList[i]);
    if (desc->Name() != name) continue;
    desc->UnRegister();
    FCollationList.Delete(i);  // frees the descriptor
    // Add keeps names unique, so the first match is the only one.
    return;
  }
}

void TSQLiteCollationManager::RegisterDefaultCollations() {
  // The address of a plain function matches the pointer overload exactly, so that one is chosen
  // over std::function.
  RegisterWideCollation("VexNoCase", &VexNoCaseCompare);
}

void TSQLiteCollationManager::UnRegisterDefaultCollations() {
  UnRegisterWideCollation("VexNoCase");
}

void TSQLiteCollationManager::UnRegistrAllCollations() {
  // Takes the first entry each time, as Delete moves the rest down. Without a connection the
  // descriptors are still freed.
  while (FCollationList.Count() > 0) {
    auto* desc = static_cast<TCustomLiteCollationDesc*>(FCollationList[0]);
    desc->UnRegister();
    FCollationList.Delete(0);
  }
}

}  // namespace vex
