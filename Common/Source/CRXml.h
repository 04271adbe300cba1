// CRXml: a small forward-only XML writer (XmlTextWriter) over a text writer
// of a stream (StreamWriter), enough for the XML rowset export of datasets.
//
// XmlTextWriter keeps the text not yet written in a buffer: a start tag stays
// open (attributes are inserted at a remembered position) until content, a
// child or the end of the element follows; complete elements are flushed to
// the StreamWriter. It does not own the StreamWriter. Single-threaded.
//
// Write states (FWriteState):
//   wsStart      nothing written yet                 every operation
//   wsElement    a start tag is open, no attribute   attributes, content, end
//   wsAttribute  a start tag is open with attributes attributes, content, end
//   wsContent    after content or an end tag         elements, content, end
//   wsClosed     (not entered by this writer)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CLRClasses.h"
#include "Exceptions.h"
#include "Streams.h"

namespace vex {

VEX_DECLARE_EXCEPTION(XmlException, Exception);

enum XmlFormatting { fmtNone, fmtIndented };
enum XmlWriteState { wsAttribute, wsClosed, wsContent, wsElement, wsStart };

// Writes text to a stream in an encoding, all of a call at once.
class StreamWriter {
 public:
  // When Append is set and the file exists, opens it and moves to its end;
  // otherwise creates the file, failing when it exists. Owns the stream;
  // the encoding is the process ANSI code page.
  StreamWriter(const std::string& Path, bool Append);
  // Writes into Output, which it does not own.
  StreamWriter(TStream* Output, Encoding* AEncoding);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  ~StreamWriter();

  void Close() {}
  void Flush() {}
  void Write(const std::u16string& Value);
  // Value followed by CR LF.
  void WriteLine(const std::u16string& Value);

 private:
  TStream* FStream;
  std::unique_ptr<TStream> FOwnedStream;
  Encoding* FEncoding;
};

// The index of the first character XML 1.0 cannot carry (U+0000 to U+001F
// but tab, LF and CR; U+FFFE, U+FFFF; a surrogate without its partner), or
// npos. Its code point goes to CodePoint.
size_t FindNonXmlChar(std::u16string_view Text, unsigned& CodePoint);

// Attribute and element values: & ' " < > as character references, and
// tab, LF and CR as "&#x9;", "&#xa;", "&#xd;" (an attribute value keeps
// them; a parser would read them back as blanks). Raises XmlException for a
// character XML cannot carry.
std::u16string XmlEscape(std::u16string_view Text);

class XmlTextWriter {
 public:
  explicit XmlTextWriter(StreamWriter* W);
  XmlTextWriter(const XmlTextWriter&) = delete;
  XmlTextWriter& operator=(const XmlTextWriter&) = delete;
  ~XmlTextWriter() = default;

  XmlFormatting Formatting() const { return FFormatting; }
  void SetFormatting(XmlFormatting Value) { FFormatting = Value; }
  int Indentation() const { return FIndentation; }
  void SetIndentation(int Value) { FIndentation = Value; }
  char16_t IndentChar() const { return FIndentChar; }
  void SetIndentChar(char16_t Value) { FIndentChar = Value; }
  char16_t QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char16_t Value) { FQuoteChar = Value; }
  XmlWriteState WriteState() const { return FWriteState; }

  // Writes out what is buffered.
  void Close() { FlushText(); }
  void WriteStartElement(const std::u16string& LocalName);
  // Raises "Cannot use a prefix with an empty namespace" for a prefix
  // without a namespace.
  void WriteStartElement(const std::u16string& Prefix, const std::u16string& LocalName,
                         const std::u16string& ns);
  void WriteStartElement(const std::u16string& LocalName, const std::u16string& ns);
  // A start tag that is still open with attributes is closed in place ("/>").
  void WriteEndElement();
  void WriteFullEndElement();
  // The text unescaped.
  void WriteString(const std::u16string& Text);
  void WriteElementString(const std::u16string& LocalName, const std::u16string& ns,
                          const std::u16string& Value);
  void WriteElementString(const std::u16string& LocalName, const std::u16string& Value);
  // Only while a start tag is open ("Token WriteAttributeString in state
  // Content would result in an invalid XML document" otherwise).
  void WriteAttributeString(const std::u16string& LocalName, const std::u16string& Value);
  void WriteAttributeString(const std::u16string& Prefix, const std::u16string& LocalName,
                            const std::u16string& ns, const std::u16string& Value);

 private:
  std::u16string Indent() const;
  std::u16string Quoted(const std::u16string& Text) const;
  void CloseStartTag();
  void FlushText();
  void WriteEndTag();

  WideStringBuilder FText{8192};
  XmlFormatting FFormatting = fmtNone;
  int FIndentation = 2;
  char16_t FIndentChar = u' ';
  char16_t FQuoteChar = u'"';
  XmlWriteState FWriteState = wsStart;
  int FDepth = 0;
  std::vector<int> FPosStack;
  std::vector<std::u16string> FTagStack;
  StreamWriter* FWriter;
};

}  // namespace vex
