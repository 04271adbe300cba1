// Component streaming over a text form format of our own. TWriter writes a
// component, its published properties, its extra properties
// (DefineProperties) and its owned components; TReader reads such text back
// into a component, creating owned components by registered class name (or
// reusing the owned component of that name), assigning properties in stream
// order, then calling Loaded() on every component read.
//
//   object Module1: TModule           a component: name and class
//     Tag = 5                         integer
//     Caption = 'It''s'#13#10'two'    string: quoted parts ('' is a quote), #n bytes
//     Ratio = 1.5                     float (always with "." or "E")
//     Kind = ckBig                    identifier (enumerations, True, False)
//     Options.Strings = (             a property of a sub-object; a list
//       'a=1'
//       'b=2')
//     Data = {                        binary, hexadecimal
//       0A0B0C}
//     Items = <                       a collection
//       item
//         Name = 'p1'
//       end>
//     Link = Child1                   a reference to another component of
//                                     the form (its name; "Owner.Name" for
//                                     one owned by another component)
//     object Child1: TChild           an owned component
//     end
//   end
//
// Component references are written and read by DefineProperties callbacks
// (WriteReference, ReadReference); the reader resolves them after the whole
// form is read, before any Loaded() runs, so a reference may name a
// component that comes later in the text.
//
// While writing, Ancestor() is the object that the one being written
// descends from (null when none): published values equal to the ancestor's
// are left out, and DefineProperties callbacks decide with it whether they
// have data. A filer serves one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Classes.h"
#include "Streams.h"

namespace vex {

class TReader;
class TWriter;

using TReaderProc = std::function<void(TReader& reader)>;
using TWriterProc = std::function<void(TWriter& writer)>;
using TStreamProc = std::function<void(TStream& stream)>;

// Kind of the next value in a stream.
enum TValueType {
  vaNull,  // end of a list or collection
  vaList,
  vaInt,
  vaExtended,
  vaString,
  vaIdent,
  vaFalse,
  vaTrue,
  vaBinary,
  vaNil,
  vaCollection
};

class TFiler : public TObject {
  VEX_CLASS(TFiler, TObject)

 public:
  explicit TFiler(TStream& stream) : FStream(stream) {}
  ~TFiler() override = default;
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  TStream& Stream() const { return FStream; }
  TComponent* Root() const { return FRoot; }
  const TPersistent* Ancestor() const { return FAncestor; }
  void SetAncestor(const TPersistent* value) { FAncestor = value; }

  // An extra property: readData reads its value, writeData writes it
  // (called only when hasData).
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData,
                              const TWriterProc& writeData, bool hasData) = 0;
  // An extra property whose value is bytes, written and read through a stream.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

 protected:
  TStream& FStream;
  TComponent* FRoot = nullptr;
  const TPersistent* FAncestor = nullptr;
};

class TWriter : public TFiler {
  VEX_CLASS(TWriter, TFiler)

 public:
  explicit TWriter(TStream& stream) : TFiler(stream) {}

  // Writes root (and everything it owns) as a descendant of ancestor (may be null).
  void WriteDescendent(TComponent* root, const TComponent* ancestor);
  void WriteRootComponent(TComponent* root) { WriteDescendent(root, nullptr); }

  // Values, for DefineProperty writers.
  void WriteString(const std::string& value);
  void WriteInteger(std::int64_t value);
  // The fewest digits that read back as the same value; EWriteError for
  // infinities and NaN.
  void WriteFloat(long double value);
  void WriteDouble(double value);
  void WriteBoolean(bool value);
  void WriteIdent(const std::string& value);
  void WriteListBegin();
  void WriteListEnd();
  // A reference to a component of the form being written (nil: "nil").
  void WriteReference(const TComponent* value);
  // Items are written without an ancestor.
  void WriteCollection(const TCollection* value);

  void DefineProperty(const std::string& name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

 private:
  void WriteComponent(TComponent* component, const TComponent* ancestor);
  void WriteProperties(TPersistent* instance, const TPersistent* ancestor,
                       const std::string& prefix);
  void WritePropName(const std::string& name);
  void WriteToken(const std::string& token);
  void WriteFloatText(const std::string& text);
  void WriteBinary(const std::vector<std::uint8_t>& bytes);
  void WriteText(const std::string& text);
  void NewLine();
  void WriteIndent();

  std::string FPrefix;  // path of the sub-object whose properties are written
  int FIndent = 0;
  int FValueDepth = 0;  // open lists and collections within one property value
  bool FAtLineStart = true;
};

class TReader : public TFiler {
  VEX_CLASS(TReader, TFiler)

 public:
  // Reads the text from the stream's position to its end.
  explicit TReader(TStream& stream);

  // Reads one "object" block into root (name and properties, owned
  // components), then runs Loaded() on every component read, in reading
  // order. Leaves the stream after the text read.
  void ReadRootComponent(TComponent& root);

  TValueType NextValue();
  std::string ReadString();
  std::int32_t ReadInteger();
  std::int64_t ReadInt64();
  long double ReadFloat();
  bool ReadBoolean();
  std::string ReadIdent();
  void ReadListBegin();
  void ReadListEnd();
  bool EndOfList();
  // Reads a component reference; resolve gets the component (nil for
  // "nil") once the whole form is read. A name that no component of the form
  // carries raises EReadError then.
  void ReadReference(std::function<void(TComponent*)> resolve);
  // Clears the collection and reads its items.
  void ReadCollection(TCollection* collection);

  void DefineProperty(const std::string& name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

 private:
  enum class TTokenKind { End, Ident, Integer, Float, String, Binary, Symbol };
  struct TToken {
    TTokenKind Kind = TTokenKind::End;
    std::string Text;  // identifier, number text, string value, binary bytes, symbol
    int Line = 1;
  };

  void ReadComponentBody(TComponent* component);
  void ReadProperty(TPersistent* instance);
  void ReadPropValue(TPersistent* instance, const TPropertyInfo& info);
  const TToken& Peek() const { return FToken; }
  TToken Take();
  void Scan();
  bool PeekIdent(const char* word) const;
  bool PeekSymbol(char symbol) const;
  void ExpectSymbol(char symbol);
  std::string ExpectIdent();
  [[noreturn]] void Error(const std::string& message) const;

  std::string FText;
  size_t FPos = 0;
  int FLine = 1;
  std::int64_t FStart = 0;
  TToken FToken;
  std::string FPropName;     // defined property being looked for; empty once read
  bool FInProperty = false;  // reading a property value
  std::vector<TComponent*> FLoaded;
  struct TFixup {
    std::string Name;
    int Line;
    std::function<void(TComponent*)> Resolve;
  };
  std::vector<TFixup> FFixups;
  void ResolveFixups();
};

// Writes root (as a descendant of ancestor, when given) to the stream.
void WriteComponent(TStream& stream, TComponent* root, const TComponent* ancestor = nullptr);
// Reads a component written by WriteComponent into root.
void ReadComponent(TStream& stream, TComponent& root);
// Same class, same number of items, and the same stream text.
bool CollectionsEqual(const TCollection* c1, const TCollection* c2);

}  // namespace vex
