/*
 * Builds XML text in a buffer and passes it on, encoded, to a stream. XmlTextWriter appends tags
 * to FText and flushes when an element ends, while StreamWriter turns each flushed piece into
 * bytes. FPosStack remembers where attributes of the open start tag go, FTagStack the names for
 * the end tags, and FDepth the indentation. Each start must be matched by an end call, and
 * attributes must come before any content or child. Attribute and element values are escaped on
 * the way in; text given to WriteString is not.
 */
#include "CRXml.h"

#include "SysUtils.h"

namespace vex {

// ---- StreamWriter ------------------------------------------------------------

StreamWriter::StreamWriter(const std::string& Path, bool Append) : FEncoding(Encoding::Default()) {
  std::unique_ptr<TFileStream> stream;
  if (Append) {
    try {
      stream = std::make_unique<TFileStream>(Path, fmOpenReadWrite);
      stream->Seek(0, soEnd);
    } catch (const EFOpenError&) {
      // A file that cannot be opened is treated as missing and created below.
      stream.reset();
    }
  }
  if (!stream) stream = std::make_unique<TFileStream>(Path, fmCreate | fmExclusive);
  // The plain pointer is taken before the move empties the local one. Both constructors set
  // FStream, so Write need not know who owns the stream.
  FStream = stream.get();
  FOwnedStream = std::move(stream);
}

StreamWriter::StreamWriter(TStream* Output, Encoding* AEncoding)
    : FStream(Output), FEncoding(AEncoding) {}

StreamWriter::~StreamWriter() = default;

void StreamWriter::Write(const std::u16string& Value) {
  // Encoded in one piece, so a surrogate pair inside one call stays whole; a pair split over two
  // calls would be encoded as two halves.
  const TBytes bytes = FEncoding->GetBytes(Value);
  if (!bytes.empty()) FStream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void StreamWriter::WriteLine(const std::u16string& Value) { Write(Value + u"\r\n"); }

// ---- Characters --------------------------------------------------------------

size_t FindNonXmlChar(std::u16string_view Text, unsigned& CodePoint) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    // Overwritten for each character, so the value means something only when an index is returned.
    CodePoint = c;
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return i;
    if (c == 0xFFFE || c == 0xFFFF) return i;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A valid pair is stepped over as a whole: for D83D DE00 the index moves past both units.
      // D83D at the end or before an ordinary character is returned as the offender.
      if (i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return i;
    }
    // Low halves of valid pairs were skipped above, so one met here has no partner.
    if (c >= 0xDC00 && c <= 0xDFFF) return i;
  }
  return std::u16string_view::npos;
}

// Control characters are never passed through as they are: most of them
// make the document ill-formed, and tab, CR and LF inside an attribute value
// would read back as blanks (test CRXml.EscapesAndRefusedCharacters).
std::u16string XmlEscape(std::u16string_view Text) {
  // The whole text is checked before anything is built, so a refused value leaves no partial
  // result. U+0001 is reported as "U+0001".
  unsigned codePoint = 0;
  if (FindNonXmlChar(Text, codePoint) != std::u16string_view::npos)
    throw XmlException("Character U+" + IntToHex(codePoint, 4) +
                       " cannot be written to an XML document");
  std::u16string result;
  result.reserve(Text.size());
  for (char16_t c : Text) {
    switch (c) {
      case u'&':
        result += u"&#x26;";
        break;
      case u'\'':
        result += u"&#x27;";
        break;
      case u'"':
        result += u"&#x22;";
        break;
      case u'<':
        result += u"&#x3c;";
        break;
      case u'>':
        result += u"&#x3e;";
        break;
      case u'\t':
        result += u"&#x9;";
        break;
      case u'\n':
        result += u"&#xa;";
        break;
      case u'\r':
        result += u"&#xd;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// ---- XmlTextWriter -------------------------------------------------------------

XmlTextWriter::XmlTextWriter(StreamWriter* W) : FWriter(W) {}

// Depth 2 with an indentation of 2 gives four indent characters. Zero or negative numbers give
// none, which also keeps a negative value from turning into a huge length. Line breaks are added
// by the callers and do not depend on the formatting.
std::u16string XmlTextWriter::Indent() const {
  if (FFormatting != fmtIndented || FDepth <= 0 || FIndentation <= 0) return {};
  return std::u16string(static_cast<size_t>(FDepth) * static_cast<size_t>(FIndentation),
                        FIndentChar);
}

std::u16string XmlTextWriter::Quoted(const std::u16string& Text) const {
  return FQuoteChar + Text + FQuoteChar;
}

// Ends an open start tag and forgets its attribute position; without an open tag it does nothing.
// FWriteState is left alone, so the caller has to change it, or the next call would add a second
// '>'.
void XmlTextWriter::CloseStartTag() {
  if (FWriteState != wsAttribute && FWriteState != wsElement) return;
  if (!FPosStack.empty()) FPosStack.pop_back();
  int length = FText.Length();
  while (length > 0 && FText.GetChar(length - 1) <= 32) --length;
  FText.SetLength(length);
  FText.Append(u'>');
}

// Positions in FPosStack count from the start of FText and lose their meaning once it is emptied.
// The methods below therefore flush only after the start tag has been closed.
void XmlTextWriter::FlushText() {
  if (FText.Length() == 0) return;
  FWriter->Write(FText.ToString());
  FText.SetLength(0);
}

void XmlTextWriter::WriteStartElement(const std::u16string& LocalName) {
  WriteStartElement(std::u16string(), LocalName, std::u16string());
}

void XmlTextWriter::WriteStartElement(const std::u16string& LocalName, const std::u16string& ns) {
  WriteStartElement(std::u16string(), LocalName, ns);
}

void XmlTextWriter::WriteStartElement(const std::u16string& Prefix, const std::u16string& LocalName,
                                      const std::u16string& ns) {
  if (!Prefix.empty() && ns.empty())
    throw XmlException("Cannot use a prefix with an empty namespace");
  // The parent's start tag has to be finished before the child's text is appended behind it.
  CloseStartTag();
  if (FWriteState == wsContent) FlushText();
  // The outermost element gets no line break before it.
  if (FDepth != 0) FText.Append(u"\r\n");
  FText.Append(Indent());
  FText.Append(u'<');
  const std::u16string name = Prefix.empty() ? LocalName : Prefix + u":" + LocalName;
  FText.Append(name);
  if (!ns.empty()) {
    // Prefix "p", name "a" and namespace "urn:x" give <p:a xmlns:p="urn:x"; without the prefix it
    // is <a xmlns="urn:x".
    FText.Append(Prefix.empty() ? u" xmlns=" : u" xmlns:" + Prefix + u"=");
    FText.Append(Quoted(ns));
  }
  // The end of the unfinished tag, where the first attribute will go. The depth rises only now, so
  // the tag itself was indented at its parent's level.
  FPosStack.push_back(FText.Length());
  ++FDepth;
  FTagStack.push_back(name);
  FWriteState = wsElement;
}

void XmlTextWriter::WriteAttributeString(const std::u16string& LocalName,
                                         const std::u16string& Value) {
  WriteAttributeString(std::u16string(), LocalName, std::u16string(), Value);
}

void XmlTextWriter::WriteAttributeString(const std::u16string& Prefix,
                                         const std::u16string& LocalName, const std::u16string& ns,
                                         const std::u16string& Value) {
  if (FWriteState != wsAttribute && FWriteState != wsElement)
    throw XmlException(
        "Token WriteAttributeString in state Content would result in an invalid XML document");
  if (!Prefix.empty() && ns.empty())
    throw XmlException("Cannot use a prefix with an empty namespace");
  std::u16string text = u" ";
  if (!Prefix.empty()) text += Prefix + u":";
  // The value is escaped before the buffer is touched, so a refused character leaves the tag as it
  // was.
  text += LocalName + u"=" + Quoted(XmlEscape(Value));
  if (!ns.empty()) text += u" xmlns:" + Prefix + u"=" + Quoted(ns);
  // The remembered position moves behind the inserted text, which keeps attributes in call order.
  // With <a in the buffer it is 2; inserting b="1" with its leading blank adds 6 characters and
  // makes it 8.
  const int position = FPosStack.back();
  FPosStack.pop_back();
  FText.Insert(position, text);
  FPosStack.push_back(position + static_cast<int>(text.size()));
  FWriteState = wsAttribute;
}

// Expects FDepth to be lowered already, so that the end tag lines up with its start tag.
void XmlTextWriter::WriteEndTag() {
  CloseStartTag();
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  const std::u16string name = FTagStack.back();
  FTagStack.pop_back();
  // An empty buffer means that the last child was just flushed, so the end tag starts a new line.
  // Text such as <a>x also gets a line break first; a buffer already ending in CR LF does not get
  // another.
  const int length = FText.Length();
  if (length == 0 ||
      (length > 1 && FText.GetChar(length - 1) != u'\n' && FText.GetChar(length - 2) != u'\r')) {
    FText.Append(u"\r\n");
    FText.Append(Indent());
  }
  FText.Append(u"</" + name + u">");
  FWriteState = wsContent;
}

void XmlTextWriter::WriteEndElement() {
  --FDepth;
  // Only a tag with attributes is shortened to "/>"; one without them gets a separate end tag.
  // Position and name are popped here because CloseStartTag and WriteEndTag, which would do so,
  // are bypassed.
  if (FWriteState == wsAttribute) {
    if (!FPosStack.empty()) FPosStack.pop_back();
    if (!FTagStack.empty()) FTagStack.pop_back();
    FText.Append(u" />");
  } else {
    WriteEndTag();
  }
  FlushText();
  FWriteState = wsContent;
}

// Writes a separate end tag even for an element that has attributes and no content.
void XmlTextWriter::WriteFullEndElement() {
  --FDepth;
  WriteEndTag();
  FlushText();
}

// Markup characters pass through unchanged, so a caller with plain text should run it through
// XmlEscape first. The text stays buffered until a later flush.
void XmlTextWriter::WriteString(const std::u16string& Text) {
  CloseStartTag();
  FText.Append(Text);
  FWriteState = wsContent;
}

// Writes a complete element in one call, so neither the stacks nor FDepth change and it is
// indented as a child of the current element. The value a<b becomes a&#x3c;b, and an empty value
// gives a start tag directly followed by its end tag.
void XmlTextWriter::WriteElementString(const std::u16string& LocalName, const std::u16string& ns,
                                       const std::u16string& Value) {
  CloseStartTag();
  FText.Append(u"\r\n");
  FText.Append(Indent());
  FText.Append(u"<" + LocalName);
  if (!ns.empty()) FText.Append(u" xmlns=" + Quoted(ns));
  FText.Append(u'>');
  if (!Value.empty()) FText.Append(XmlEscape(Value));
  FText.Append(u"</" + LocalName + u">");
  FlushText();
  // The parent now has content, so attributes can no longer be added to it.
  FWriteState = wsContent;
}

void XmlTextWriter::WriteElementString(const std::u16string& LocalName,
                                       const std::u16string& Value) {
  WriteElementString(LocalName, std::u16string(), Value);
}

}  // namespace vex
