// TMacro, TMacros: macros of an SQL component, scanned from its text and
// expanded into the final SQL.
#include "CodePages.h"
#include "DBAccess.h"
#include "DateUtils.h"
#include "Filer.h"
#include "Format.h"
#include "NumText.h"
#include "Streams.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Finds macro references in SQL text, keeps a list of named values for them and replaces the
// references with those values. WalkSQL splits the text into lexemes and reports each as plain
// text or as a macro name. Scan uses it to rebuild the list while keeping the values of names
// already known, and Expand uses it to write the final text. Names are looked up without regard to
// case. Value changes go through Changed, and the list's Update passes them to FOnChanged only
// when the list has an owner and no update batch is open.
constexpr int kFirstKeyword = 100;

// The text without one leading and one trailing single quote; quotes
// doubled inside a quoted value read back single.
std::string Unquote(const std::string& value) {
  // Blanks around the value are dropped first, so the quote tests look at the real ends of the
  // text.
  std::string text = Trim(value);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    text = text.substr(1, text.size() - 2);
    std::string single;
    for (size_t i = 0; i < text.size(); ++i) {
      single += text[i];
      // Skips the second quote of a pair: 'O''Brien' loses its outer quotes, then the inner pair
      // is written once, giving O'Brien.
      if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
    }
    return single;
  }
  // Reached when the text is not enclosed on both sides: a quote at one end is removed and inner
  // quotes stay as they are, so 'abc without its closing quote reads abc.
  if (!text.empty() && text.front() == '\'') text.erase(0, 1);
  if (!text.empty() && text.back() == '\'') text.pop_back();
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMacro

void TMacro::SetValue(const std::string& value) {
  // An equal value returns early, so that listeners are not told of a change that did not happen.
  if (value == FValue) return;
  FValue = value;
  Changed(false);
}

void TMacro::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  Changed(false);
}

// An unnamed macro falls back to the display name of the base item.
std::string TMacro::DisplayName() const {
  return FName.empty() ? TCollectionItem::DisplayName() : FName;
}

// FValue keeps the raw SQL text, quotes included; they are removed only for the reader here.
std::string TMacro::AsString() const { return Unquote(FValue); }

// Quotes inside the text are doubled, so that a value such as O'Brien stays
// one SQL literal (DBAccessMacrosTest.AsStringDoublesEmbeddedQuotes).
void TMacro::SetAsString(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  SetValue(quoted + "'");
}

TDateTime TMacro::AsDateTime() const { return StrToDateTime(Unquote(FValue)); }
// The date is stored as a quoted literal, ready to stand in the SQL; AsDateTime strips the quotes
// before parsing.
void TMacro::SetAsDateTime(TDateTime value) { SetValue("'" + DateTimeToStr(value) + "'"); }
double TMacro::AsFloat() const { return static_cast<double>(StrToFloat(FValue)); }
// Numbers are stored without quotes, unlike texts and dates, and are read back straight from
// FValue.
void TMacro::SetAsFloat(double value) { SetValue(FloatToStr(value)); }
int32_t TMacro::AsInteger() const { return StrToInt(FValue); }
void TMacro::SetAsInteger(int32_t value) { SetValue(IntToStr(value)); }

void TMacro::AssignTo(TPersistent* dest) const {
  if (auto* macro = dynamic_cast<TMacro*>(dest)) {
    // The fields are written directly instead of through the setters, so the target reports one
    // change rather than up to three.
    macro->FName = FName;
    macro->FValue = FValue;
    macro->FActive = FActive;
    macro->Changed(false);
    return;
  }
  TCollectionItem::AssignTo(dest);
}

void TMacro::GetPropertyList(TPropertyList& list) const {
  TCollectionItem::GetPropertyList(list);
  list.AddString<TMacro>("Name", &TMacro::Name, &TMacro::SetName);
  list.AddString<TMacro>("Value", &TMacro::Value, &TMacro::SetValue);
  list.AddBoolean<TMacro>("Active", &TMacro::Active, &TMacro::SetActive, true);
}

// ---------------------------------------------------------------------------
// TMacros

TMacros::TMacros(TPersistent* owner)
    : TOwnedCollection(owner, &TMacro::StaticClass()), FParserClass(&TSQLParser::StaticClass()) {}

// Calls visit for the lexemes in source order. Macro names arrive without their MacroChar, which
// lets Expand build its result by joining what it receives.
void TMacros::WalkSQL(
    const std::string& sql,
    const std::function<void(bool isMacro, const std::string& text)>& visit) const {
  std::unique_ptr<TParser> parser = FParserClass->Create(sql);
  auto* sqlParser = dynamic_cast<TSQLParser*>(parser.get());
  // Blanks and comments must come back as lexemes of their own, or Expand would lose them from the
  // statement.
  parser->SetOmitBlank(false);
  parser->SetOmitComment(false);
  parser->SetUppered(false);
  parser->SetQuotedString(true);
  auto lexemText = [&] {
    // The text is cut from sql by the parser's positions, so it keeps its original spelling.
    const auto begin = static_cast<size_t>(parser->PrevPos());
    return sql.substr(begin, static_cast<size_t>(parser->CurrPos()) - begin);
  };
  const bool numericNames = sqlParser && sqlParser->IsNumericMacroNameAllowed();
  int code = parser->GetNextToken();
  while (code != lcEnd) {
    const std::string text = lexemText();
    // With a parser that is not a TSQLParser, each MacroChar may start a macro, but numeric names
    // are refused.
    const bool allowed = !sqlParser || sqlParser->IsMacroAllowed(code);
    if (text != MacroChar || !allowed) {
      visit(false, text);
      code = parser->GetNextToken();
      continue;
    }
    // The name has to be the very next lexeme after MacroChar. Keywords are accepted as names just
    // as identifiers are.
    code = parser->GetNextToken();
    if (code == lcIdent || code >= kFirstKeyword) {
      visit(true, lexemText());
      code = parser->GetNextToken();
    } else if (code == lcNumber && numericNames) {
      std::string name = lexemText();
      code = parser->GetNextToken();
      if (code == lcIdent || code >= kFirstKeyword) {
        // A number directly followed by a word forms one name: 1 and then abc give 1abc, while 1
        // alone stays 1.
        name += lexemText();
        code = parser->GetNextToken();
      }
      visit(true, name);
    } else {
      // No reference: the character and the lexeme after it stay.
      visit(false, text);
      // The text may end right after MacroChar. Otherwise the following lexeme is passed on
      // untested, so it cannot start a reference itself.
      if (code != lcEnd) {
        visit(false, lexemText());
        code = parser->GetNextToken();
      }
    }
  }
}

void TMacros::Scan(const std::string& sql) {
  if (sql.find(MacroChar) == std::string::npos) {
    // Text without MacroChar needs no parsing; an already empty list is left alone to avoid a
    // needless change.
    if (Count() > 0) Clear();
    return;
  }
  std::vector<std::string> names;
  WalkSQL(sql, [&](bool isMacro, const std::string& text) {
    if (!isMacro) return;
    // A name used several times gives one macro, in the place and spelling of its first use.
    for (const std::string& n : names)
      if (AnsiSameText(n, text)) return;
    names.push_back(text);
  });
  // The new list is built apart and without an owner, so filling it notifies nobody and FindMacro
  // still searches the old items.
  TMacros scanned(nullptr);
  for (const std::string& name : names) {
    auto* macro = scanned.Add<TMacro>();
    if (TMacro* old = FindMacro(name))
      macro->Assign(old);
    else
      macro->SetName(name);
  }
  // An equal result leaves the present items in place, so rescanning unchanged macros raises no
  // change and keeps pointers to them valid.
  if (!IsEqual(scanned)) Assign(&scanned);
}

void TMacros::Expand(std::string& sql) {
  if (sql.find(MacroChar) == std::string::npos) return;
  std::string result;
  result.reserve(sql.size());
  WalkSQL(sql, [&](bool isMacro, const std::string& text) {
    if (!isMacro) {
      result += text;
      return;
    }
    // An unknown name adds nothing to the result. Inserted values are not scanned again, so a
    // reference inside a value stays as text.
    if (TMacro* macro = FindMacro(text)) {
      std::string value;
      GetMacroValue(*macro, value);
      result += value;
    }
  });
  sql = std::move(result);
}

void TMacros::GetMacroValue(const TMacro& macro, std::string& value) const {
  // An inactive macro expands to an empty text but keeps its value for later.
  value = macro.Active() ? macro.Value() : std::string();
}

void TMacros::AssignValues(const TMacros& value) {
  // Matches by name, not position: names missing here are skipped, and macros missing in the
  // source keep their values.
  for (int i = 0; i < value.Count(); ++i)
    if (TMacro* macro = FindMacro(value[i]->Name())) macro->Assign(value[i]);
}

bool TMacros::IsEqual(const TMacros& value) const {
  if (&value == this) return true;
  if (value.Count() != Count()) return false;
  // Order counts here, and names are compared with case, more strictly than in FindMacro.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Name() != value[i]->Name() || Items(i)->Value() != value[i]->Value() ||
        Items(i)->Active() != value[i]->Active())
      return false;
  return true;
}

TMacro* TMacros::FindMacro(const std::string& value) const {
  const std::string upper = AnsiUpperCase(value);
  for (int i = 0; i < Count(); ++i)
    if (AnsiUpperCase(Items(i)->Name()) == upper) return Items(i);
  return nullptr;
}

TMacro* TMacros::MacroByName(const std::string& value) const {
  if (TMacro* macro = FindMacro(value)) return macro;
  // DatabaseError throws, so callers get a valid macro or an exception, never null.
  DatabaseError(Format(SMacroNotFound, {value}), dynamic_cast<TComponent*>(GetOwner()));
}

void TMacros::Update(TCollectionItem* item) {
  (void)item;
  if (UpdateCount() > 0 || !GetOwner()) return;
  if (FOnChanged) FOnChanged();
}

void TMacros::AssignTo(TPersistent* dest) const {
  if (auto* macros = dynamic_cast<TMacros*>(dest)) {
    macros->Assign(this);
    return;
  }
  TOwnedCollection::AssignTo(dest);
}

// The older byte-stream form "Data" is read, never written.
void TMacros::DefineProperties(TFiler& filer) {
  TOwnedCollection::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Data", [this](TStream& stream) { ReadBinaryData(stream); }, nullptr, false);
}

//   marker byte ('d': every entry ends with an Active byte; one more byte
//   follows the marker); then, for each macro already held:
//   name length (1 byte), name, value length (2 bytes, little-endian),
//   value, [Active]. Texts in the ANSI code page, lengths cut to 1000.
void TMacros::ReadBinaryData(TStream& stream) {
  auto readByte = [&] {
    uint8_t b = 0;
    stream.ReadBuffer(&b, 1);
    return b;
  };
  auto readText = [&](int length) {
    AnsiString text(static_cast<size_t>(length), '\0');
    if (length > 0) stream.ReadBuffer(text.data(), length);
    // The full length is consumed before cutting, so the stream stands at the next field: of 1500
    // bytes all are read and 1000 are kept.
    return AnsiToUtf8(text.substr(0, 1000));
  };
  const uint8_t marker = readByte();
  const bool withActive = marker == 'd';
  if (withActive) readByte();
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    const std::string name = readText(readByte());
    const int valueLength = readByte() | (readByte() << 8);
    const std::string value = readText(valueLength);
    TMacro* macro = MacroByName(name);
    macro->SetValue(value);
    if (withActive) macro->SetActive(readByte() != 0);
  }
}

}  // namespace vex
