// TVexSqlFormatter: brace macros, functions, literals and conditional
// sections of provider-neutral SQL.
#include "Format.h"
#include "SysUtils.h"
#include "VexProvider.h"

namespace vex {

namespace {

// Accepts lcIdent as well as a positive code that is not a symbol code, so a word the parser gives
// a code of its own can still name a macro or function.
bool IsNameToken(int code) { return code == lcIdent || (code > 0 && !TParser::IsSymbolCode(code)); }

// True for an empty list, which is why text outside every {if} is active.
bool AllTrue(const std::vector<bool>& values) {
  for (bool v : values)
    if (!v) return false;
  return true;
}

}  // namespace

TVexSqlFormatter::TVexSqlFormatter() : FParserClass(&TSQLParser::StaticClass()) {}

// Keeps only the pointers, so both lists must outlive their use here. They are parallel: the value
// of a name is found at the same index.
void TVexSqlFormatter::SetUserMacros(const TStrings* names, const TStrings* values) {
  FUserMacroNames = names;
  FUserMacroValues = values;
}

std::unique_ptr<TParser> TVexSqlFormatter::NewLexer(const std::string& text, bool omitBlank) const {
  std::unique_ptr<TParser> lexer = FParserClass->Create(text);
  lexer->SetOmitBlank(omitBlank);
  lexer->SetUppered(false);
  lexer->SetQuotedString(true);
  return lexer;
}

void TVexSqlFormatter::Expand(std::string& sql) {
  std::unique_ptr<TParser> lexer = NewLexer(sql, false);
  // The rewrite is collected in a separate string and assigned only once Process has returned, so
  // an exception leaves sql as it was.
  sql = Process(*lexer, nullptr, 0);
}

bool TVexSqlFormatter::CheckIfCondition(const std::string& body) const {
  const std::string key = UpperCase(Trim(body));
  if (key.empty()) return true;
  if (FUserMacroNames && FUserMacroNames->IndexOf(key) >= 0) return true;
  return FPredefinedMacros && FPredefinedMacros->IndexOf(key) >= 0;
}

// Rewrites the lexemes up to endToken (or the end). depth counts the macro
// values being expanded around this text.
std::string TVexSqlFormatter::Process(TParser& lexer, const char* endToken, int depth) {
  std::string result;
  // One entry per open {if}. The stacks are local to the call, so an {if} opened inside an
  // argument or a macro value must also be closed there.
  std::vector<bool> ifValue, elseSeen;
  bool active = true;
  std::string lexem;
  for (;;) {
    int code = lexer.GetNext(lexem);
    if (code == lcEnd || (endToken && lexem == endToken)) break;
    if (lexem == "{") {
      std::string name;
      code = lexer.GetNext(name);
      if (!IsNameToken(code)) {
        if (!ProcessUnnamedBrace(lexer, name)) throw Exception(SEmptyMacroOrFunctionName);
        result += "{" + name;
        continue;
      }
      // "{name}" leaves the arguments empty. After a blank, the recursive call consumes everything
      // up to the matching "}", so inner braces are already expanded when the outer name is
      // handled.
      std::string args;
      std::string next;
      code = lexer.GetNext(next);
      if (code == lcBlank)
        args = Process(lexer, "}", depth);
      else if (next != "}")
        throw Exception(SUnexpectedChar);
      const std::string lower = LowerCase(name);
      if (lower == "if") {
        // Pushed even inside an inactive section, so that its {endif} removes this entry and not
        // the outer one.
        ifValue.push_back(CheckIfCondition(args));
        elseSeen.push_back(false);
        active = AllTrue(ifValue);
      } else if (lower == "else") {
        if (ifValue.empty() || elseSeen.back()) throw Exception(SUnexpectedElse);
        elseSeen.back() = true;
        // Flips only the innermost condition. With an outer false and an inner true, {else} gives
        // false and false, and the text stays dropped.
        ifValue.back() = !ifValue.back();
        active = AllTrue(ifValue);
      } else if (lower == "endif") {
        if (ifValue.empty()) throw Exception(SUnexpectedEndif);
        ifValue.pop_back();
        elseSeen.pop_back();
        active = AllTrue(ifValue);
      } else if (active) {
        if (lower == "fn")
          result += ExpandFunction(args);
        else if (lower == "date")
          result += ExpandLiteral(args, "__DATE_LITERAL", SInvalidDate, true, __LINE__);
        else if (lower == "time")
          result += ExpandLiteral(args, "__TIME_LITERAL", SInvalidTime, true, __LINE__);
        else if (lower == "timestamp")
          result += ExpandLiteral(args, "__DATE_TIME_LITERAL", SInvalidTimestamp, false, __LINE__);
        else
          result += ExpandMacro(name, args, depth);
      }
      continue;
    }
    if (!active) continue;
    // Only the outer quotes change: with brackets as the provider's quotes, "Name" becomes [Name].
    // The size test keeps a lone quote from counting as both ends.
    if (code == lcIdent && lexem.size() > 1 && lexem.front() == '"' && lexem.back() == '"') {
      lexem.front() = LeftQuote();
      lexem.back() = RightQuote();
    } else if (code == lcComment && lexem.size() > 1 && lexem.compare(0, 2, "--") == 0 &&
               lexem.find("*/") == std::string::npos) {
      lexem = "/*" + lexem.substr(2) + " */";
    }
    result += lexem;
  }
  if (!ifValue.empty()) throw Exception(SNotCompletedIf);
  return result;
}

std::string TVexSqlFormatter::ExpandMacro(const std::string& name, const std::string& args,
                                          int depth) {
  const std::string key = UpperCase(Trim(name));
  std::string value;
  bool found = false;
  const int index = FUserMacroNames ? FUserMacroNames->IndexOf(key) : -1;
  if (index >= 0) {
    // A user macro without a matching value still counts as found, with an empty value, and hides
    // a predefined macro of the same name.
    if (FUserMacroValues && index < FUserMacroValues->Count())
      value = FUserMacroValues->Strings(index);
    found = true;
  } else if (FPredefinedMacros) {
    found = FPredefinedMacros->TryGetValue(key, value);
  }
  if (!found) return std::string();  // an unknown macro disappears with its arguments
  // Arguments follow the value after one blank: value "T" with arguments "x" gives "T x", which is
  // then scanned again as a whole.
  std::string result = args.empty() ? value : value + " " + args;
  if (result.empty()) return result;
  // A value that refers to itself would expand without end.
  if (depth >= MaxMacroExpansionDepth)
    throw Exception(Format(SMacroTooDeep, key, MaxMacroExpansionDepth));
  std::unique_ptr<TParser> lexer = NewLexer(result, false);
  // Only macro values raise the depth. For a macro M with the value "{M}", depths 0 to 63 expand
  // and the call at depth 64 raises.
  return Process(*lexer, nullptr, depth + 1);
}

std::string TVexSqlFormatter::ExpandFunction(const std::string& body) {
  // Blanks are kept as lexemes so that each argument is the exact text
  // between its delimiters; they are skipped where a token is looked for.
  std::unique_ptr<TParser> lexer = NewLexer(body, false);
  std::string lexem;
  auto nextSolid = [&]() {
    int code;
    do code = lexer->GetNext(lexem);
    while (code == lcBlank);
    return code;
  };
  int code = nextSolid();
  if (!IsNameToken(code)) throw Exception(SEmptyFunctionName);
  const std::string name = lexem;
  std::vector<std::string> args;
  code = nextSolid();
  if (code != lcEnd) {
    if (lexem != "(") throw Exception(SUnexpectedChar);
    // The opening bracket is already consumed, so depth 0 means directly inside the call. For
    // "F(a, G(b,c))" the comma at depth 1 stays in the text, giving the arguments "a" and "
    // G(b,c)".
    int bracketDepth = 0;
    std::string current;
    std::string last;
    while ((code = lexer->GetNext(lexem)) != lcEnd) {
      if (code != lcBlank) last = lexem;
      if (bracketDepth == 0 && (lexem == "," || lexem == ")")) {
        args.push_back(current);
        current.clear();
        continue;
      }
      if (lexem == "(")
        ++bracketDepth;
      else if (lexem == ")")
        --bracketDepth;
      current += lexem;
    }
    // The last lexeme that is not blank must be the closing bracket, so trailing blanks are
    // accepted but trailing text is not.
    if (bracketDepth > 0 || last != ")") throw Exception(SInvalidBracketCount);
  }
  std::string format;
  // The name is looked up as written, whereas macro names are upper-cased first.
  if (!FFunctions || !FFunctions->TryGetValue(name, format)) {
    std::string result;
    ExpandUnknownFunction(name, args, result);
    return result;
  }
  // Without brackets there are no arguments and the entry is returned unformatted; "F()" counts as
  // one empty argument.
  switch (args.size()) {
    case 0:
      return format;
    case 1:
      return Format(format, args[0]);
    case 2:
      return Format(format, args[0], args[1]);
    case 3:
      return Format(format, args[0], args[1], args[2]);
    default:
      throw Exception(Format(SWrongArgCnt, name));
  }
}

void TVexSqlFormatter::ExpandUnknownFunction(const std::string& name,
                                             const std::vector<std::string>& args,
                                             std::string& result) {
  (void)args, (void)result;
  // An override can fill result instead of raising, and ExpandFunction then returns that text.
  throw Exception(Format(SUnknownFunction, name));
}

std::string TVexSqlFormatter::ExpandLiteral(const std::string& body, const char* entry,
                                            const char* message, bool mayStrip, int line) {
  std::string s = Trim(body);
  // The size test comes first, so front and back are never read from an empty string and a single
  // quote is rejected.
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') throw Exception(message);
  if (mayStrip && StripLiteralQuotes()) s = s.substr(1, s.size() - 2);
  std::string format;
  // Literal formats share the function table, so a provider's table needs these entries too. The
  // line passed in is the caller's, which shows which kind of literal lacked its entry.
  if (!FFunctions || !FFunctions->TryGetValue(entry, format))
    AssertFailed("Assertion failure", __FILE__, line);
  return Format(format, s);
}

}  // namespace vex
