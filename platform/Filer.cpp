// The text form of components, in the order of this file: TWriter (tokens,
// property values, collections, references, then a component with its
// properties and owned components), TReader (the tokenizer, values, a
// component's body, then the root, which resolves the references to
// components read later and calls Loaded() on every component read), and
// WriteComponent/ReadComponent over them. TWriter refuses what the text could
// not read back (a bad identifier, a float that is not finite); TReader::Error
// raises EReadError naming the line of every malformed token.
#include "Filer.h"

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// A number's text without its sign "+", which the number parsers refuse.
std::string WithoutPlus(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return std::string(text);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<std::uint8_t> StreamBytes(TMemoryStream& stream) {
  return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

}  // namespace

// ---- TWriter ----

void TWriter::WriteText(const std::string& text) {
  FStream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  // Empty text leaves the flag alone: an indent of zero writes nothing, so a line start stays one.
  if (!text.empty()) FAtLineStart = text.back() == '\n';
}

void TWriter::NewLine() { WriteText("\n"); }

void TWriter::WriteIndent() { WriteText(std::string(static_cast<size_t>(FIndent) * 2, ' ')); }

// FPrefix holds the path of object properties leading here, so Size of a Font is written flat as
// "Font.Size = ", at the indent of the component or item itself.
void TWriter::WritePropName(const std::string& name) {
  if (!FAtLineStart) NewLine();
  WriteIndent();
  WriteText(FPrefix + name + " = ");
}

// A value at property level ends its line; inside a list each value gets a line.
void TWriter::WriteToken(const std::string& token) {
  // At depth 0 the value follows "Name = " on its line. In a list the line break comes before the
  // value, so the ")" of WriteListEnd lands right behind the last one.
  if (FValueDepth == 0) {
    WriteText(token);
    NewLine();
  } else {
    NewLine();
    WriteIndent();
    WriteText(token);
  }
}

// Switches between quoted runs and character codes: a tab between a and b gives 'a'#9'b', and It's
// gives 'It''s'. The codes keep line ends out of the quotes, where the scanner would report an
// unterminated string. Bytes from 128 up go into the quotes unchanged.
void TWriter::WriteString(const std::string& value) {
  std::string token;
  bool quoted = false;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      if (quoted) token += '\'';
      quoted = false;
      token += '#' + std::to_string(u);
    } else {
      if (!quoted) token += '\'';
      quoted = true;
      token += c;
      if (c == '\'') token += '\'';
    }
  }
  if (quoted) token += '\'';
  // Without the quotes nothing would stand after "=", and the reader would take the next token for
  // the value.
  if (token.empty()) token = "''";
  WriteToken(token);
}

void TWriter::WriteInteger(std::int64_t value) { WriteToken(std::to_string(value)); }

// The text 5 is written as 5.0, so that the scanner makes a Float token of it and not an Integer;
// 2.5 and 1E20 stay as they are.
void TWriter::WriteFloatText(const std::string& text) {
  // A text such as INF or NAN would come back from the scanner as an identifier, not as a number.
  if (text.find_first_of("IN") != std::string::npos)
    throw EWriteError(Format("Invalid floating point value %s", text));
  // A float always shows it is one.
  WriteToken(text.find_first_of(".E") == std::string::npos ? text + ".0" : text);
}

void TWriter::WriteFloat(long double value) { WriteFloatText(TPropertyList::FloatText(value)); }

void TWriter::WriteDouble(double value) { WriteFloatText(TPropertyList::FloatText(value, true)); }

void TWriter::WriteBoolean(bool value) { WriteToken(value ? "True" : "False"); }

void TWriter::WriteIdent(const std::string& value) {
  bool valid = !value.empty() && IsIdentStart(value[0]);
  for (char c : value) valid = valid && IsIdentChar(c);
  if (!valid) throw EWriteError(Format("Invalid identifier '%s'", value));
  WriteToken(value);
}

// Each begin needs its WriteListEnd, because FValueDepth decides whether later values end their
// own line.
void TWriter::WriteListBegin() {
  if (FValueDepth > 0) {
    NewLine();
    WriteIndent();
  }
  WriteText("(");
  ++FValueDepth;
  ++FIndent;
}

void TWriter::WriteListEnd() {
  WriteText(")");
  --FIndent;
  if (--FValueDepth == 0) NewLine();
}

// The plain name does for the root, for what it owns and for a component without an owner; one
// owned by another component becomes Owner.Name. One level of owner is written, matching the
// lookup in ResolveFixups, which splits the name at its first dot.
void TWriter::WriteReference(const TComponent* value) {
  if (!value) return WriteIdent("nil");
  const TComponent* owner = value->Owner();
  if (value == FRoot || !owner || owner == FRoot) return WriteIdent(value->Name());
  if (!IsValidIdent(owner->Name()) || !IsValidIdent(value->Name()))
    throw EWriteError(Format("Invalid identifier '%s.%s'", owner->Name(), value->Name()));
  WriteToken(owner->Name() + "." + value->Name());
}

// At most 32 bytes, so 64 digits, go on a line; byte 79 becomes 4F. No bytes at all give {}.
void TWriter::WriteBinary(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  if (FValueDepth > 0) {
    NewLine();
    WriteIndent();
  }
  WriteText("{");
  ++FIndent;
  for (size_t i = 0; i < bytes.size(); i += 32) {
    NewLine();
    WriteIndent();
    std::string line;
    for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
      line += kHex[bytes[j] >> 4];
      line += kHex[bytes[j] & 15];
    }
    WriteText(line);
  }
  --FIndent;
  WriteText("}");
  if (FValueDepth == 0) NewLine();
}

// Each item is a fresh property level: with FValueDepth at 0 its values end their own lines, and
// with FPrefix empty its names start anew. The outer state is put back afterwards, because the
// closing ">" and the values behind it depend on the depth outside. A null or empty collection
// gives <>.
void TWriter::WriteCollection(const TCollection* value) {
  if (FValueDepth > 0) {
    NewLine();
    WriteIndent();
  }
  WriteText("<");
  ++FIndent;
  int savedDepth = FValueDepth + 1;
  std::string savedPrefix = FPrefix;
  const TPersistent* savedAncestor = FAncestor;
  try {
    for (int i = 0; value && i < value->Count(); ++i) {
      NewLine();
      WriteIndent();
      WriteText("item");
      NewLine();
      ++FIndent;
      FValueDepth = 0;
      FPrefix.clear();
      // No ancestor is passed, so an item is written with all that differs from its defaults.
      // ReadCollection needs that, since it empties the collection and builds the items anew.
      WriteProperties(value->Items(i), nullptr, std::string());
      --FIndent;
      WriteIndent();
      WriteText("end");
    }
  } catch (...) {
    FValueDepth = savedDepth - 1;
    FPrefix = savedPrefix;
    FAncestor = savedAncestor;
    throw;
  }
  FValueDepth = savedDepth - 1;
  FPrefix = savedPrefix;
  FAncestor = savedAncestor;
  --FIndent;
  WriteText(">");
  if (FValueDepth == 0) NewLine();
}

// The object decides through hasData whether there is anything to store. writeData must write one
// whole value (a token, a list, a collection or a binary block), or the reader would meet the next
// name in its place.
void TWriter::DefineProperty(const std::string& name, const TReaderProc&,
                             const TWriterProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  WritePropName(name);
  writeData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&,
                                   const TStreamProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  TMemoryStream bytes;
  writeData(bytes);
  WritePropName(name);
  WriteBinary(StreamBytes(bytes));
}

// Writes the listed properties first, then those that DefineProperties adds. With an ancestor, a
// value is left out when its text equals the ancestor's; without one, when it equals the default.
// An object property that is no collection has no value of its own: the method calls itself for it
// with a longer prefix.
void TWriter::WriteProperties(TPersistent* instance, const TPersistent* ancestor,
                              const std::string& prefix) {
  TPropertyList props;
  instance->GetPropertyList(props);
  TPropertyList ancestorProps;
  if (ancestor) ancestor->GetPropertyList(ancestorProps);

  for (const TPropertyInfo& p : props.Items()) {
    const TPropertyInfo* a = ancestor ? ancestorProps.Find(p.Name) : nullptr;
    if (p.Kind == TPropertyKind::Object) {
      TPersistent* object = p.GetObject(*instance);
      if (!object) continue;
      const TPersistent* ancestorObject =
          a && a->Kind == TPropertyKind::Object ? a->GetObject(*ancestor) : nullptr;
      if (auto* collection = dynamic_cast<TCollection*>(object)) {
        auto* ancestorCollection = dynamic_cast<const TCollection*>(ancestorObject);
        // With an ancestor, an emptied collection is written too, as <>; leaving it out would keep
        // the ancestor's items when the text is read over them.
        bool write =
            ancestor ? !CollectionsEqual(collection, ancestorCollection) : collection->Count() > 0;
        if (write) {
          FPrefix = prefix;
          WritePropName(p.Name);
          WriteCollection(collection);
        }
      } else {
        WriteProperties(object, ancestorObject, prefix + p.Name + ".");
      }
      continue;
    }
    std::string value = p.GetText(*instance);
    // With an ancestor the default does not count: if the default is 0, the ancestor has 5 and
    // this instance 0, then 0 must be written, or the reader would leave the 5.
    if (a && a->Kind == p.Kind) {
      if (a->GetText(*ancestor) == value) continue;
    } else if (!ancestor && p.Default && *p.Default == value) {
      continue;
    }
    // Set again for each property, because the recursive call for an earlier object property ends
    // by clearing FPrefix.
    FPrefix = prefix;
    WritePropName(p.Name);
    switch (p.Kind) {
      case TPropertyKind::String:
        WriteString(value);
        break;
      case TPropertyKind::Integer:
      case TPropertyKind::Ident:
        WriteToken(value);
        break;
      case TPropertyKind::Float:
        WriteFloatText(value);
        break;
      case TPropertyKind::Object:
        break;
    }
  }

  FPrefix = prefix;
  const TPersistent* savedAncestor = FAncestor;
  // Matches the instance while its DefineProperties runs; a nested object would otherwise meet the
  // ancestor of the component around it.
  FAncestor = ancestor;
  try {
    instance->DefineProperties(*this);
  } catch (...) {
    FAncestor = savedAncestor;
    throw;
  }
  FAncestor = savedAncestor;
  FPrefix.clear();
}

void TWriter::WriteComponent(TComponent* component, const TComponent* ancestor) {
  // An ancestor serves only when the component's class is its class or derived from it; otherwise
  // the component is written against its defaults.
  if (ancestor && !component->InheritsFrom(ancestor->ClassType())) ancestor = nullptr;
  component->SetComponentStateItem(csWriting, true);
  try {
    if (!FAtLineStart) NewLine();
    WriteIndent();
    WriteText(Format("object %s: %s", component->Name(), component->ClassName()));
    NewLine();
    ++FIndent;
    WriteProperties(component, ancestor, std::string());
    component->GetChildren([&](TComponent* child) {
      // Children are paired with the ancestor's by name, and one it lacks is written against its
      // defaults. They must follow the properties, since ReadComponentBody accepts no property
      // after the first child object.
      WriteComponent(child, ancestor ? ancestor->FindComponent(child->Name()) : nullptr);
    });
    --FIndent;
    WriteIndent();
    WriteText("end");
    NewLine();
  } catch (...) {
    component->SetComponentStateItem(csWriting, false);
    throw;
  }
  component->SetComponentStateItem(csWriting, false);
}

void TWriter::WriteDescendent(TComponent* root, const TComponent* ancestor) {
  // Needed before the first property is written, because WriteReference compares owners with
  // FRoot.
  FRoot = root;
  FAncestor = ancestor;
  WriteComponent(root, ancestor);
  FAncestor = nullptr;
}

// ---- TReader ----

TReader::TReader(TStream& stream) : TFiler(stream) {
  FStart = stream.Position();
  std::int64_t size = stream.Size() - FStart;
  if (size > INT32_MAX) throw EReadError("Stream read error");
  if (size > 0) {
    FText.resize(static_cast<size_t>(size));
    stream.ReadBuffer(FText.data(), static_cast<std::int32_t>(size));
  }
  // From here on FToken is the next token not yet consumed: the Peek methods look at it, Take and
  // Scan move on. A malformed first token therefore fails in the constructor.
  Scan();
}

void TReader::Error(const std::string& message) const {
  // Within a property value ReadProperty names the line and the property.
  if (FInProperty) throw EReadError(message);
  throw EReadError(Format("Line %d: %s", FToken.Line, message));
}

void TReader::Scan() {
  // Blanks and line ends separate tokens.
  while (FPos < FText.size()) {
    char c = FText[FPos];
    if (c == '\n') ++FLine;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    ++FPos;
  }
  FToken = TToken();
  // Set before the token is read, so an error in a binary value over several lines names the line
  // where it begins.
  FToken.Line = FLine;
  if (FPos >= FText.size()) return;
  char c = FText[FPos];
  if (IsIdentStart(c)) {
    size_t start = FPos;
    // A dot belongs to the identifier only when a letter or underscore follows, which makes
    // Font.Size a single token.
    while (FPos < FText.size() &&
           (IsIdentChar(FText[FPos]) ||
            (FText[FPos] == '.' && FPos + 1 < FText.size() && IsIdentStart(FText[FPos + 1]))))
      ++FPos;
    FToken.Kind = TTokenKind::Ident;
    FToken.Text = FText.substr(start, FPos - start);
  } else if (IsDigit(c) ||
             ((c == '-' || c == '+') && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
    size_t start = FPos++;
    bool isFloat = false;
    // Takes digits, dots and exponents in whatever order they come; whether the text is a number
    // is left to the code that parses it. A sign is accepted only straight after the exponent
    // letter, as in 1.5E-3.
    while (FPos < FText.size()) {
      char d = FText[FPos];
      if (IsDigit(d)) {
        ++FPos;
      } else if (d == '.' || d == 'E' || d == 'e') {
        isFloat = true;
        ++FPos;
        if ((d == 'E' || d == 'e') && FPos < FText.size() &&
            (FText[FPos] == '-' || FText[FPos] == '+'))
          ++FPos;
      } else {
        break;
      }
    }
    FToken.Kind = isFloat ? TTokenKind::Float : TTokenKind::Integer;
    FToken.Text = FText.substr(start, FPos - start);
  } else if (c == '\'' || c == '#') {
    FToken.Kind = TTokenKind::String;
    // Quoted runs and codes with nothing between them form one string: 'a'#9'b' gives three bytes,
    // while a blank ends the token.
    while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
      if (FText[FPos] == '#') {
        size_t start = ++FPos;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
        // One to three digits, which also keeps stoi within range; #1234 fails here and #256 at
        // the next check.
        if (FPos == start || FPos - start > 3) Error("character code expected after '#'");
        int code = std::stoi(FText.substr(start, FPos - start));
        if (code > 255) Error(Format("character code %d is not a byte", code));
        FToken.Text += static_cast<char>(code);
        continue;
      }
      ++FPos;
      for (;;) {
        if (FPos >= FText.size() || FText[FPos] == '\n') Error("unterminated string");
        if (FText[FPos] == '\'') {
          if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
            FToken.Text += '\'';
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        FToken.Text += FText[FPos++];
      }
    }
  } else if (c == '{') {
    ++FPos;
    FToken.Kind = TTokenKind::Binary;
    // The first digit of a pair waits here, -1 meaning none. For 4F it holds 4, and then 4 * 16 +
    // 15 makes byte 79. Blanks and line ends may stand between the digits.
    int high = -1;
    for (;;) {
      if (FPos >= FText.size()) Error("unterminated binary value");
      char d = FText[FPos++];
      if (d == '}') break;
      // Counted here as well, or the tokens after the value would carry too low a line.
      if (d == '\n') ++FLine;
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n') continue;
      int v = HexValue(d);
      if (v < 0) Error(Format("'%s' in a binary value is not a hexadecimal digit", d));
      if (high < 0) {
        high = v;
      } else {
        FToken.Text += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    if (high >= 0) Error("binary value has an odd number of digits");
  } else if (c == '=' || c == ':' || c == '(' || c == ')' || c == '<' || c == '>') {
    FToken.Kind = TTokenKind::Symbol;
    FToken.Text = std::string(1, c);
    ++FPos;
  } else {
    Error(Format("unexpected character '%s'", c));
  }
}

TReader::TToken TReader::Take() {
  TToken t = FToken;
  Scan();
  return t;
}

bool TReader::PeekIdent(const char* word) const {
  return FToken.Kind == TTokenKind::Ident && SameText(FToken.Text, word);
}

bool TReader::PeekSymbol(char symbol) const {
  return FToken.Kind == TTokenKind::Symbol && FToken.Text[0] == symbol;
}

void TReader::ExpectSymbol(char symbol) {
  if (!PeekSymbol(symbol)) {
    std::string found = FToken.Kind == TTokenKind::End ? "end of text" : "'" + FToken.Text + "'";
    Error(Format("'%s' expected but %s found", symbol, found));
  }
  Scan();
}

std::string TReader::ExpectIdent() {
  if (FToken.Kind != TTokenKind::Ident) Error("identifier expected");
  return Take().Text;
}

// Looks without consuming. True, False and nil are told from other identifiers here. A symbol that
// opens no value gives vaNull, as the end of the text does, and EndOfList relies on that.
TValueType TReader::NextValue() {
  switch (FToken.Kind) {
    case TTokenKind::String:
      return vaString;
    case TTokenKind::Integer:
      return vaInt;
    case TTokenKind::Float:
      return vaExtended;
    case TTokenKind::Binary:
      return vaBinary;
    case TTokenKind::Ident:
      if (SameText(FToken.Text, "True")) return vaTrue;
      if (SameText(FToken.Text, "False")) return vaFalse;
      if (SameText(FToken.Text, "nil")) return vaNil;
      return vaIdent;
    case TTokenKind::Symbol:
      if (PeekSymbol('(')) return vaList;
      if (PeekSymbol('<')) return vaCollection;
      return vaNull;
    case TTokenKind::End:
      break;
  }
  return vaNull;
}

std::string TReader::ReadString() {
  if (FToken.Kind != TTokenKind::String) Error("string expected");
  return Take().Text;
}

std::int64_t TReader::ReadInt64() {
  if (FToken.Kind != TTokenKind::Integer) Error("integer expected");
  const std::string text = WithoutPlus(Take().Text);
  return TPropertyList::ParseIntegerText(text);
}

std::int32_t TReader::ReadInteger() {
  // Read in 64 bits first, so that 2147483648 is refused instead of wrapping to a negative number.
  std::int64_t v = ReadInt64();
  if (v < INT32_MIN || v > INT32_MAX) Error(Format("%d is not a 32-bit integer", v));
  return static_cast<std::int32_t>(v);
}

long double TReader::ReadFloat() {
  // An Integer token will do as well, so a 5 without a decimal point is accepted.
  if (FToken.Kind != TTokenKind::Float && FToken.Kind != TTokenKind::Integer)
    Error("number expected");
  const std::string text = WithoutPlus(Take().Text);
  return TPropertyList::ParseFloatText(text);
}

bool TReader::ReadBoolean() {
  TValueType t = NextValue();
  if (t != vaTrue && t != vaFalse) Error("True or False expected");
  Scan();
  return t == vaTrue;
}

std::string TReader::ReadIdent() { return ExpectIdent(); }

void TReader::ReadListBegin() { ExpectSymbol('('); }
void TReader::ReadListEnd() { ExpectSymbol(')'); }
// True at any token that cannot start a value, not only at ")", so a loop over the values stops in
// a malformed list and ReadListEnd reports it.
bool TReader::EndOfList() { return FToken.Kind == TTokenKind::End || NextValue() == vaNull; }

// Replaces the items: the old ones go before the first new one is read, so a failure does not
// bring them back. EndUpdate must match BeginUpdate on an exception too, or the collection would
// stay in its updating state.
void TReader::ReadCollection(TCollection* collection) {
  ExpectSymbol('<');
  collection->BeginUpdate();
  try {
    collection->Clear();
    while (!PeekSymbol('>')) {
      if (!PeekIdent("item")) Error("'item' expected");
      Scan();
      TCollectionItem* item = collection->Add();
      while (!PeekIdent("end")) ReadProperty(item);
      Scan();
    }
  } catch (...) {
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
  ExpectSymbol('>');
}

// Only records the name, because the component may come later in the text. ResolveFixups calls
// resolve once everything is read, so what it captures must live until then.
void TReader::ReadReference(std::function<void(TComponent*)> resolve) {
  const int line = FToken.Line;
  std::string name = ExpectIdent();
  FFixups.push_back({std::move(name), line, std::move(resolve)});
}

// A name without a dot is the root or a component it owns; for Panel1.Button1 the root is asked
// for Panel1, and that one for Button1. The word nil passes nullptr to the callback, while an
// unknown name is an error.
void TReader::ResolveFixups() {
  std::vector<TFixup> fixups;
  fixups.swap(FFixups);
  for (TFixup& f : fixups) {
    TComponent* found = nullptr;
    if (!SameText(f.Name, "nil")) {
      const size_t dot = f.Name.find('.');
      if (dot == std::string::npos) {
        found = SameText(f.Name, FRoot->Name()) ? FRoot : FRoot->FindComponent(f.Name);
      } else if (TComponent* owner = FRoot->FindComponent(f.Name.substr(0, dot))) {
        found = owner->FindComponent(f.Name.substr(dot + 1));
      }
      if (!found)
        throw EReadError(
            Format("Line %d: Invalid reference: no component named %s", f.Line, f.Name));
    }
    f.Resolve(found);
  }
}

// DefineProperties offers each of its names here, and only the one ReadProperty looks for reads.
// Clearing FPropName tells ReadProperty that the value was taken. It must happen before readData,
// which may read a collection whose items go through ReadProperty and use the same field.
void TReader::DefineProperty(const std::string& name, const TReaderProc& readData,
                             const TWriterProc&, bool) {
  if (readData && !FPropName.empty() && SameText(name, FPropName)) {
    FPropName.clear();
    readData(*this);
  }
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                   const TStreamProc&, bool) {
  if (readData && !FPropName.empty() && SameText(name, FPropName)) {
    FPropName.clear();
    if (FToken.Kind != TTokenKind::Binary) Error("binary value expected");
    std::string bytes = Take().Text;
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetPosition(0);
    readData(stream);
  }
}

void TReader::ReadPropValue(TPersistent* instance, const TPropertyInfo& info) {
  switch (info.Kind) {
    case TPropertyKind::String:
      info.SetText(*instance, ReadString());
      break;
    case TPropertyKind::Integer:
      // The text set is that of the parsed number, so +7 arrives as 7.
      info.SetText(*instance, std::to_string(ReadInt64()));
      break;
    case TPropertyKind::Float: {
      if (FToken.Kind != TTokenKind::Float && FToken.Kind != TTokenKind::Integer)
        Error("number expected");
      // The token's own text is handed on, since a detour through a floating point value could
      // round it.
      std::string text = Take().Text;
      info.SetText(*instance, text[0] == '+' ? text.substr(1) : text);
      break;
    }
    case TPropertyKind::Ident:
      info.SetText(*instance, ReadIdent());
      break;
    case TPropertyKind::Object: {
      // Among object properties only a collection takes a value after "="; the others are reached
      // by a dotted path.
      auto* collection = dynamic_cast<TCollection*>(info.GetObject(*instance));
      if (!collection) Error(Format("property %s cannot be given a value", info.Name));
      ReadCollection(collection);
      break;
    }
  }
}

// Walks the path to the object that has the last name, offers that name to its DefineProperties,
// and only then searches its listed properties, so a defined property wins over a listed one of
// the same name. An unknown name is reported after the catch, so this level does not wrap it as an
// error of the value.
void TReader::ReadProperty(TPersistent* instance) {
  int line = FToken.Line;
  std::string path = ExpectIdent();
  // Errors of the value (the scanner looks one token ahead, so from "=" on),
  // or of the object refusing it, keep their class and get the line and the
  // property in front of their text.
  bool wasInProperty = FInProperty;
  // Properties nest, as a collection's items are read within the value of an outer property.
  // Leaving an inner one therefore restores the earlier state instead of clearing the flag.
  FInProperty = true;
  bool missing = false;
  try {
    ExpectSymbol('=');
    // "A.B.C": A and B are object properties leading to the object that has C.
    TPersistent* target = instance;
    std::string name = path;
    // For Font.Style.Bold the loop moves to Font, then to Style, and leaves Bold as the name.
    for (size_t dot; !missing && (dot = name.find('.')) != std::string::npos;) {
      TPropertyList props;
      target->GetPropertyList(props);
      const TPropertyInfo* info = props.Find(name.substr(0, dot));
      if (!info || info->Kind != TPropertyKind::Object || !info->GetObject(*target))
        missing = true;
      else
        target = info->GetObject(*target);
      name.erase(0, dot + 1);
    }
    if (!missing) {
      FPropName = name;
      target->DefineProperties(*this);
      if (!FPropName.empty()) {  // no defined property read it
        FPropName.clear();
        TPropertyList props;
        target->GetPropertyList(props);
        if (const TPropertyInfo* info = props.Find(name))
          ReadPropValue(target, *info);
        else
          missing = true;
      }
    }
  } catch (Exception& e) {
    FInProperty = wasInProperty;
    FPropName.clear();
    e.SetMessage(Format("Line %d: Error reading %s: %s", line, path, e.Message()));
    throw;
  }
  FInProperty = wasInProperty;
  if (missing) throw EReadError(Format("Line %d: Property %s does not exist", line, path));
}

// Enters the component in FLoaded before its children, so Loaded() later runs on an owner first.
// csReading stays on until the children are read too; after an exception ReadRootComponent clears
// it.
void TReader::ReadComponentBody(TComponent* component) {
  component->Loading();
  component->SetComponentStateItem(csReading, true);
  FLoaded.push_back(component);
  while (!PeekIdent("object") && !PeekIdent("end")) {
    if (FToken.Kind == TTokenKind::End) Error("'end' expected");
    ReadProperty(component);
  }
  while (PeekIdent("object")) {
    Scan();
    std::string name = ExpectIdent();
    ExpectSymbol(':');
    std::string className = ExpectIdent();
    // A child that is there already is filled in place, provided its class matches the text;
    // otherwise a new one is created with this component as owner.
    TComponent* child = component->FindComponent(name);
    if (!child) {
      const auto* metaclass = dynamic_cast<TComponentClass>(&FindClass(className));
      if (!metaclass) Error(Format("%s is not a component class", className));
      child = metaclass->Create(component).release();  // owned by component
      child->SetName(name);
    } else if (!child->ClassNameIs(className)) {
      Error(Format("%s is a %s, not a %s", name, child->ClassName(), className));
    }
    ReadComponentBody(child);
  }
  if (!PeekIdent("end")) Error("'end' expected");
  Scan();
  component->SetComponentStateItem(csReading, false);
}

// All objects are read first, then the references are resolved, and only then does Loaded() run,
// so that it finds the whole tree in place. The root takes its name from the text but keeps its
// own class, whatever the text says.
void TReader::ReadRootComponent(TComponent& root) {
  FRoot = &root;
  FLoaded.clear();
  FFixups.clear();
  try {
    if (!PeekIdent("object")) Error("'object' expected");
    Scan();
    std::string name = ExpectIdent();
    ExpectSymbol(':');
    ExpectIdent();  // the class: the root exists already
    root.SetName(name);
    ReadComponentBody(&root);
    ResolveFixups();
    for (TComponent* c : FLoaded) c->Loaded();
  } catch (...) {
    FFixups.clear();
    // Ends the loading state without calling Loaded(). The components stay, with the values read
    // so far.
    for (TComponent* c : FLoaded) {
      c->SetComponentStateItem(csReading, false);
      c->SetComponentStateItem(csLoading, false);
    }
    FLoaded.clear();
    throw;
  }
  FLoaded.clear();
  // Leave the stream after the text read.
  FStream.SetPosition(FStart + static_cast<std::int64_t>(FPos));
}

// ---- helpers ----

void WriteComponent(TStream& stream, TComponent* root, const TComponent* ancestor) {
  TWriter writer(stream);
  writer.WriteDescendent(root, ancestor);
}

void ReadComponent(TStream& stream, TComponent& root) {
  TReader reader(stream);
  reader.ReadRootComponent(root);
}

// Compares the text each collection would be written as, so items that store the same count as
// equal whatever else they hold. Two null pointers are equal, one is not. The temporary writers
// leave the state of a TWriter that is asking untouched.
bool CollectionsEqual(const TCollection* c1, const TCollection* c2) {
  if (!c1 || !c2) return c1 == c2;
  if (c1->ClassType() != c2->ClassType() || c1->Count() != c2->Count()) return false;
  TMemoryStream s1, s2;
  TWriter(s1).WriteCollection(c1);
  TWriter(s2).WriteCollection(c2);
  return s1.Size() == s2.Size() && std::equal(s1.Memory(), s1.Memory() + s1.Size(), s2.Memory());
}

}  // namespace vex
