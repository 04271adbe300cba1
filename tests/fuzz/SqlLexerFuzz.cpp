// The SQL lexer: the base and the SQL lexer with the switches a caller sets,
// over a text and over a stream in one of the encodings the lexer decodes.
// A character the tables do not know raises the lexer's error. The same text
// read from a UTF-8 stream gives the same lexemes at the same positions (also
// across the stream's block ends), and stepping back re-reads the same lexeme.
#include <memory>
#include <string>
#include <vector>

#include "CLRClasses.h"
#include "CRParser.h"
#include "FuzzSupport.h"
#include "Streams.h"

using vex::TParser;
using vex::TSQLParser;
using vex::fuzz::FuzzCheck;

namespace {

struct TLexeme {
  int Code;
  std::string Text;
  int64_t PrevPos, CurrPos, Line;
  friend bool operator==(const TLexeme&, const TLexeme&) = default;
};

struct TReading {
  std::vector<TLexeme> Lexemes;
  std::string Error;  // the lexer's error, empty when it read to the end
  friend bool operator==(const TReading&, const TReading&) = default;
};

void Configure(TParser& parser, unsigned switches) {
  parser.SetOmitBlank(switches & 1);
  parser.SetOmitComment(switches & 2);
  parser.SetOmitInlineComment(switches & 4);
  parser.SetUppered(switches & 8);
  parser.SetQuotedString(switches & 16);
  parser.SetAdvancedStringParsing(switches & 32);
  parser.SetAlternativeQuoting(switches & 64);
  parser.SetDollarQuoting(switches & 128);
  parser.SetOmitKeywords(switches & 256);
}

// Reads to the end; with stepBack every lexeme is read twice (Back between).
TReading ReadAll(TParser& parser, size_t textSize, bool stepBack) {
  TReading reading;
  try {
    for (;;) {
      int code = parser.GetNextToken();
      if (stepBack && code != vex::lcEnd) {
        const std::string first = parser.Lexem();
        parser.Back();
        code = parser.GetNextToken();
        FuzzCheck(parser.Lexem() == first, "Back re-reads the same lexeme");
      }
      reading.Lexemes.push_back(
          {code, parser.Lexem(), parser.PrevPos(), parser.CurrPos(), parser.CurrLine()});
      FuzzCheck(reading.Lexemes.size() <= textSize + 1, "every lexeme advances");
      if (code == vex::lcEnd) break;
    }
  } catch (const vex::Exception& e) {
    reading.Error = e.Message();
  }
  return reading;
}

vex::Encoding* EncodingOf(unsigned choice) {
  switch (choice) {
    case 0:
      return vex::Encoding::UTF8();
    case 1:
      return vex::Encoding::Unicode();
    case 2:
      return vex::Encoding::BigEndianUnicode();
    case 3:
      return vex::Encoding::ANSI();
    default:
      return vex::Encoding::GetEncoding(932);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vex::fuzz::TFuzzInput input(data, size);
  const bool sql = input.TakeByte() & 1;
  const unsigned switches = input.TakeByte() | (input.TakeByte() << 8);
  const unsigned encoding = input.TakeChoice(5);
  // Blanks in front move the text across the first 65536-byte stream block end.
  const unsigned layout = input.TakeByte();
  const bool stepBack = layout & 1;
  const size_t blanks = (layout & 6) == 6 ? 65536 - (layout >> 3) : 0;
  const std::string padded = std::string(blanks, ' ') + std::string(input.Rest());
  const std::string_view text = padded;

  auto make = [&](auto&&... source) -> std::unique_ptr<TParser> {
    if (sql) return std::make_unique<TSQLParser>(source...);
    return std::make_unique<TParser>(source...);
  };

  std::unique_ptr<TParser> fromText = make(text);
  Configure(*fromText, switches);
  const TReading expected = ReadAll(*fromText, text.size(), stepBack);

  vex::TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  stream.SetPosition(0);
  vex::Encoding* streamEncoding = EncodingOf(encoding);
  std::unique_ptr<TParser> fromStream = make(&stream, streamEncoding);
  Configure(*fromStream, switches);
  const TReading streamed = ReadAll(*fromStream, 4 * text.size() + 8, stepBack);
  if (encoding == 0) FuzzCheck(streamed == expected, "a UTF-8 stream reads as its text");

  // The search helpers over the same text.
  vex::fuzz::Refusable([&] {
    std::unique_ptr<TParser> parser = make(text.substr(blanks));
    Configure(*parser, switches);
    parser->ToLexem(static_cast<int>(switches % 200), switches & 512);
    parser->ToBegin();
    parser->ToLexem({8, 9, static_cast<int>(switches >> 10)}, switches & 1024);
    parser->ToBegin();
    parser->ToLexem(std::string_view("FROM"));
  });
  return 0;
}
