// The XML rowset export: the document of one integer column byte for byte,
// a document with every supported data type checked by xmllint and read
// back with Python's xml.etree, the characters XML cannot carry, the decimal
// separator and an unsupported type; and the XML writer on its own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CRXml.h"
#include "DateUtils.h"
#include "FormatSettings.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// Copies exactly Size() bytes out of the stream, so the text needs no terminating zero and may
// contain one.
std::string Export(TMemDataSet& ds) {
  TMemoryStream stream;
  ds.SaveToXML(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

// The message of the EDatabaseError the export raises ("no error" when none).
std::string ExportError(TMemDataSet& ds) {
  // What was written before the error is dropped with this stream. Exceptions of other kinds pass
  // through and fail the test.
  TMemoryStream stream;
  try {
    ds.SaveToXML(stream);
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no error";
}

// Rows with ID 1 .. count (NAME from Name when the dataset has one); the
// dataset then stands on the second record.
void FillAndStandOnTheSecond(TMemDataSet& ds, int count,
                             const std::function<std::string(int)>& Name = nullptr) {
  for (int i = 1; i <= count; ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(i);
    if (Name) ds.FieldByName("NAME")->SetAsString(Name(i));
    ds.Post();
  }
  // The second of several records is neither the first nor the last, so an export that merely
  // rewinds or stops at the end does not pass for one that restores the position.
  ds.First();
  ds.Next();
}

TEST(MemDSXml, OneIntegerColumnByteForByte) {
  TTestMemDataSet ds({{"ID", dtInt32}});
  ds.Open();
  // These two settings produce rs:keycolumn='true' and rs:maybenull='false' in the schema below.
  // They are made after Open, when the fields exist.
  ds.Storage().F("ID")->SetIsKey(true);
  ds.FieldByName("ID")->SetRequired(true);
  // The part before the data depends on the columns alone, so the same text serves for the empty
  // and for the filled dataset.
  const std::string head =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
      "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\r\n"
      "  <s:Schema id='RowsetSchema'>\r\n"
      "    <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n"
      "      <s:AttributeType name='ID' rs:number='1' rs:writeunknown='true' "
      "rs:keycolumn='true'>\r\n"
      "        <s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' "
      "rs:maybenull='false' />\r\n"
      "      </s:AttributeType>\r\n"
      "      <s:extends type='rs:rowbase' />\r\n"
      "    </s:ElementType>\r\n"
      "  </s:Schema>\r\n";
  // Without records the rs:data element is still written, as a start and an end tag. No line break
  // follows the closing xml tag.
  EXPECT_EQ(Export(ds), head + "  <rs:data>\r\n  </rs:data>\r\n</xml>");
  for (int id : {7, -12}) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(id);
    ds.Post();
  }
  EXPECT_EQ(Export(ds), head +
                            "  <rs:data>\r\n    <z:row ID='7' />\r\n    <z:row ID='-12' />\r\n"
                            "  </rs:data>\r\n</xml>");
}

// Columns of every supported kind; "Order Date" is no plain name.
std::vector<TTestField> AllTypes(bool withC1) {
  // The numbers after a type are its length or precision and, where given, its scale.
  std::vector<TTestField> specs = {
      {"ID", dtInt32},
      {"Order Date", dtDate},
      {"NAME", dtAStr, 40},
      {"WNAME", dtWStr, 20},
      {"AMOUNT", dtFloat, 15, 2},
      {"RATIO", dtSingle},
      {"BIG", dtInt64},
      {"SMALL", dtInt16},
      {"FLAG", dtBool},
      {"AT", dtTime},
      {"STAMP", dtDateTime},
      {"BIN", dtVarBytes, 8},
      {"PRICE", dtCurrency},
      {"DEC", dtFMTBCD, 12, 3},
      {"NOTES", dtMemo},
      {"DATA", dtBlob},
      {"U8", dtUInt8},
      {"U32", dtUInt32},
  };
  // Takes the name the export would otherwise give to "Order Date", which forces it to choose the
  // next one.
  if (withC1) specs.push_back({"c1", dtInt32});
  return specs;
}

// Python reads the document: per column its name, rs:name and type; per row
// every attribute with its value as UTF-8 hex.
const char* kReader = R"(
import sys
import xml.etree.ElementTree as ET
S = '{uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882}'
RS = '{urn:schemas-microsoft-com:rowset}'
DT = '{uuid:C2F41010-65B3-11d1-A29F-00AA00C14882}'
root = ET.parse(PATH).getroot()
for at in root.iter(S + 'AttributeType'):
    print('col', at.get('name'), at.get(RS + 'name', '-'), at.find(S + 'datatype').get(DT + 'type'))
for i, row in enumerate(root.iter('{#RowsetSchema}row')):
    print('row', i, len(row.attrib))
    for k, v in sorted(row.attrib.items()):
        print('val', i, k, v.encode('utf-8').hex())
)";

// The loop variable is unsigned so that bytes above 0x7F do not turn negative. The lower case
// matches what Python's hex() prints.
std::string HexOf(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) hex += IntToHex(c, 2);
  return LowerCase(hex);
}

TEST(MemDSXml, EveryTypeReadsBackThroughPython) {
  for (bool withC1 : {false, true}) {
    SCOPED_TRACE(withC1 ? "with a column c1" : "without a column c1");
    TTestMemDataSet ds(AllTypes(withC1));
    ds.Open();
    // A column whose name cannot serve as an XML name is written as c1, or as c2 when a real
    // column already has that name.
    const std::string alias = withC1 ? "c2" : "c1";
    // Expected attribute values per row (UTF-8), keyed by attribute name.
    std::vector<std::map<std::string, std::string>> rows(3);
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(1);
    // A year below 1000 shows that the date is padded to four digits: 0987-06-05.
    ds.FieldByName("Order Date")->SetAsDateTime(EncodeDate(987, 6, 5));
    // An XML parser turns a raw tab or line break inside an attribute into a space. The text comes
    // back unchanged only if these characters were written as character references.
    ds.FieldByName("NAME")->SetAsString("a&b 'q' \"d\" <t>\tx\r\ny\nz\r");
    // The last character lies outside the 16-bit range: a surrogate pair here and four bytes in
    // the UTF-8 of the document.
    ds.FieldByName("WNAME")->SetAsWideString(u"\u0416\u0438\u0442\u044c \U0001F600");
    ds.FieldByName("AMOUNT")->SetAsFloat(3.5);
    ds.FieldByName("RATIO")->SetAsFloat(0.25);
    ds.FieldByName("BIG")->SetAsLargeInt(-9000000000LL);
    ds.FieldByName("SMALL")->SetAsInteger(-7);
    ds.FieldByName("FLAG")->SetAsBoolean(true);
    // The 600 milliseconds do not reach the document, which holds 13:04:05.
    ds.FieldByName("AT")->SetAsDateTime(EncodeTime(13, 4, 5, 600));
    ds.FieldByName("STAMP")->SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 0));
    ds.FieldByName("BIN")->SetAsBytes(TBytes{0x00, 0xAB, 0x7F});
    // Currency counts in ten-thousandths, so the raw value 123450 is 12.345.
    ds.FieldByName("PRICE")->SetAsCurrency(Currency::FromRaw(123450));
    ds.FieldByName("DEC")->SetAsString("-12.5");
    ds.FieldByName("NOTES")->SetAsString("line 1\r\nline 2");
    ds.FieldByName("DATA")->SetAsBytes(TBytes{0xDE, 0xAD, 0x01});
    ds.FieldByName("U8")->SetAsInteger(200);
    ds.FieldByName("U32")->SetAsLargeInt(4000000000LL);
    if (withC1) ds.FieldByName("c1")->SetAsInteger(5);
    ds.Post();
    // Keyed by attribute name in a sorted map, the same order in which the Python script prints
    // the attributes. AMOUNT is filled up to its scale of 2 and becomes 3.50, while DEC keeps
    // -12.5 in spite of its scale of 3.
    rows[0] = {{"ID", "1"},
               {alias, "0987-06-05"},
               {"NAME", "a&b 'q' \"d\" <t>\tx\r\ny\nz\r"},
               {"WNAME", "\xd0\x96\xd0\xb8\xd1\x82\xd1\x8c \xf0\x9f\x98\x80"},
               {"AMOUNT", "3.50"},
               {"RATIO", "0.25"},
               {"BIG", "-9000000000"},
               {"SMALL", "-7"},
               {"FLAG", "True"},
               {"AT", "13:04:05"},
               {"STAMP", "2024-02-29T23:59:58"},
               {"BIN", "00AB7F"},
               {"PRICE", "12.345"},
               {"DEC", "-12.5"},
               {"NOTES", "line 1\r\nline 2"},
               {"DATA", "DEAD01"},
               {"U8", "200"},
               {"U32", "4000000000"}};
    if (withC1) rows[0]["c1"] = "5";
    // A row whose values are all null, then one with two values.
    ds.Append();
    // Nothing was assigned, so this record yields a row element without attributes, and rows[1]
    // stays empty.
    ds.Post();
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(3);
    // An empty string is not null: the attribute is present with an empty value, while the null
    // columns of this row have none.
    ds.FieldByName("NAME")->SetAsString("");
    ds.Post();
    rows[2] = {{"ID", "3"}, {"NAME", ""}};
    ds.First();
    ds.Next();
    test::TTempDir dir;
    const std::string path = dir.File("rows.xml");
    ds.SaveToXML(path);
    EXPECT_EQ(ds.RecNo(), 2);  // the position is kept
    int status = 0;
    // A check by a second parser that needs xmllint on the path. Its error output is merged in so
    // that a failure shows the reason.
    const std::string lint = test::RunCommand("xmllint --noout '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    // The script expects PATH to be defined, so the assignment is put in front of it.
    std::vector<std::string> lines =
        test::RunPython("PATH = '" + path + "'\n" + std::string(kReader));
    std::vector<std::string> expected;
    for (const TTestField& field : AllTypes(withC1)) {
      const bool aliased = field.Name == "Order Date";
      std::string type;
      // There is no default branch: a type added to AllTypes but not here leaves an empty string,
      // and the comparison fails.
      switch (field.Type) {
        case dtInt32:
          type = "int";
          break;
        case dtDate:
          type = "date";
          break;
        case dtAStr:
        case dtWStr:
        case dtMemo:
          type = "string";
          break;
        case dtFloat:
          type = "float";
          break;
        case dtSingle:
          type = "r4";
          break;
        case dtInt64:
          type = "i8";
          break;
        case dtInt16:
          type = "i2";
          break;
        case dtBool:
          type = "boolean";
          break;
        case dtTime:
          type = "time";
          break;
        case dtDateTime:
          type = "datetime";
          break;
        case dtVarBytes:
        case dtBlob:
          type = "bin.hex";
          break;
        case dtCurrency:
        case dtFMTBCD:
          type = "number";
          break;
        case dtUInt8:
          type = "ui1";
          break;
        case dtUInt32:
          type = "ui4";
          break;
      }
      // The aliased column carries its real name in rs:name. For the other columns that attribute
      // is absent and the script prints a dash.
      expected.push_back("col " + (aliased ? alias : field.Name) + " " +
                         (aliased ? field.Name : "-") + " " + type);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      // The number of attributes is compared too, so the line for the all-null row must read 0.
      expected.push_back("row " + std::to_string(i) + " " + std::to_string(rows[i].size()));
      for (const auto& [name, value] : rows[i])
        expected.push_back("val " + std::to_string(i) + " " + name + " " + HexOf(value));
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST(MemDSXml, CharacterXmlCannotCarryStopsTheExport) {
  TTestMemDataSet ds({{"ID", dtInt32}, {"NAME", dtAStr, 20}});
  ds.Open();
  // The bad character sits in record 3 while the dataset stands on record 2, so the message has to
  // name the record being exported and not the current one.
  FillAndStandOnTheSecond(ds, 4, [](int i) { return i == 3 ? std::string("bad\x01") : "ok"; });
  EXPECT_EQ(ExportError(ds),
            "Field 'NAME' of record 3 holds the character U+0001, which an XML document cannot "
            "carry");
  // The failed export leaves the dataset open and on the record where it stood.
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  // In a column name: the field is named.
  TTestMemDataSet named({{std::string("A\x02"), dtInt32}});
  named.Open();
  EXPECT_EQ(ExportError(named),
            "The name of field 1 holds the character U+0002, which an XML document cannot carry");
  // Closed before: closed again.
  named.Close();
  // A closed dataset can be exported, so the call gets as far as the bad name. Afterwards the
  // dataset must be closed as it was before.
  EXPECT_NE(ExportError(named), "no error");
  EXPECT_FALSE(named.Active());
}

TEST(MemDSXml, CommaDecimalSeparatorStillWritesAPoint) {
  TFormatSettingsScope scope;
  // The separator is a shared setting that affects how numbers are turned into text, but a
  // document with commas would not hold valid numbers.
  FormatSettings().DecimalSeparator = ',';
  TTestMemDataSet ds({{"AMOUNT", dtFloat, 15, 2},
                      {"RATIO", dtSingle},
                      {"PRICE", dtCurrency},
                      {"DEC", dtFMTBCD, 10, 2}});
  ds.Open();
  ds.Append();
  ds.FieldByName("AMOUNT")->SetAsFloat(3.5);
  ds.FieldByName("RATIO")->SetAsFloat(0.5);
  // Raw 15000 is 1.5 and is written without padding, unlike AMOUNT with its scale of 2.
  ds.FieldByName("PRICE")->SetAsCurrency(Currency::FromRaw(15000));
  ds.FieldByName("DEC")->SetAsFloat(2.25);
  ds.Post();
  EXPECT_NE(Export(ds).find("<z:row AMOUNT='3.50' RATIO='0.5' PRICE='1.5' DEC='2.25' />"),
            std::string::npos)
      << Export(ds);
}

TEST(MemDSXml, UnsupportedTypeRestoresStateAndPosition) {
  TTestMemDataSet ds({{"ID", dtInt32}, {"TZ", dtSQLTimeStampOffset}});
  ds.Open();
  // TZ is null in all three records, so it is the type of the column and not a value that stops
  // the export.
  FillAndStandOnTheSecond(ds, 3);
  EXPECT_EQ(ExportError(ds), "Data type is not supported");
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  // An export that fails must also undo its disabling of the controls, or attached views would
  // stay frozen.
  EXPECT_FALSE(ds.ControlsDisabled());
  // The file form refuses to overwrite a file.
  ds.Close();
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("x.xml"), "keep");
  // The refusal has to come before the file is touched, which the unchanged content below
  // confirms.
  EXPECT_THROW(ds.SaveToXML(dir.File("x.xml")), EFCreateError);
  EXPECT_EQ(test::ReadFileBytes(dir.File("x.xml")), "keep");
}

TEST(MemDSXml, CalculatedFieldsAreLeftOut) {
  TTestMemDataSet ds({{"ID", dtInt32}});
  // Both fields are created by hand: once a dataset has fields of its own, opening it creates no
  // default ones, so ID needs one as well. The dataset owns them, which is why there is no delete.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("TWICE");
  // The kind is set before the field joins the dataset, since a calculated field has no column in
  // the storage.
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  ds.SetOnCalcFields([](TDataSet* d) {
    d->FieldByName("TWICE")->SetAsInteger(2 * d->FieldByName("ID")->AsInteger());
  });
  ds.Open();
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.Post();
  const std::string xml = Export(ds);
  EXPECT_EQ(xml.find("TWICE"), std::string::npos);
  // The element closes right after ID, so the calculated value has left no trace in the row
  // either.
  EXPECT_NE(xml.find("<z:row ID='4' />"), std::string::npos);
  ds.Close();
}

// ---- The writer ----------------------------------------------------------------

std::string Written(const std::function<void(XmlTextWriter&)>& Steps) {
  TMemoryStream stream;
  StreamWriter out(&stream, Encoding::UTF8());
  XmlTextWriter writer(&out);
  Steps(writer);
  // The text passes through the writer and the StreamWriter, so both have to finish before the
  // stream is read. When a step throws, this line is not reached and the caller sees the
  // exception.
  writer.Close();
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

TEST(CRXml, EscapesAndRefusedCharacters) {
  // Markup characters and white space controls become hexadecimal references in lower case without
  // leading zeros, so a tab is &#x9;.
  EXPECT_EQ(XmlEscape(u"a&'\"<>\t\n\rb"), u"a&#x26;&#x27;&#x22;&#x3c;&#x3e;&#x9;&#xa;&#xd;b");
  // Characters beyond ASCII stay as they are, including a complete surrogate pair.
  EXPECT_EQ(XmlEscape(u"\u0416 \U0001F600"), u"\u0416 \U0001F600");
  // The zero character needs the counting constructor, because a literal would end there. The last
  // two strings hold half a surrogate pair each: a high one with nothing after it and a low one
  // with nothing before it.
  const std::u16string refused[] = {
      std::u16string(1, u'\0'), u"\x01", u"\x1f", u"\xfffe", u"\xffff", u"a\xd800", u"\xdc00z"};
  for (const std::u16string& text : refused) {
    SCOPED_TRACE(static_cast<unsigned>(text.back()));
    EXPECT_THROW(XmlEscape(text), XmlException);
  }
  // Attribute values are escaped, but WriteString puts its text into the document unchanged, so
  // "<raw>" appears as markup. The end tag starts on a new line.
  EXPECT_EQ(Written([](XmlTextWriter& w) {
              w.WriteStartElement(u"a");
              w.WriteAttributeString(u"v", u"x\ty");
              w.WriteString(u"<raw>");
              w.WriteEndElement();
            }),
            "<a v=\"x&#x9;y\"><raw>\r\n</a>");
}

TEST(CRXml, WriterMisuse) {
  auto message = [](const std::function<void(XmlTextWriter&)>& Steps) {
    try {
      Written(Steps);
    } catch (const XmlException& e) {
      return e.Message();
    }
    // The explicit std::string gives both return statements of the lambda the same type, which its
    // deduced return type requires.
    return std::string("no error");
  };
  // Once content has been written the start tag is closed, and an attribute can no longer be added
  // to it.
  EXPECT_EQ(message([](XmlTextWriter& w) {
              w.WriteStartElement(u"a");
              w.WriteString(u"t");
              w.WriteAttributeString(u"v", u"1");
            }),
            "Token WriteAttributeString in state Content would result in an invalid XML "
            "document");
  EXPECT_EQ(message([](XmlTextWriter& w) { w.WriteFullEndElement(); }),
            "There was no XML start tag open");
  EXPECT_EQ(message([](XmlTextWriter& w) { w.WriteStartElement(u"p", u"a", u""); }),
            "Cannot use a prefix with an empty namespace");
  // The element's namespace is declared before its attributes, while the one for q follows the
  // attribute that uses it. A simple child element gets a line of its own.
  EXPECT_EQ(Written([](XmlTextWriter& w) {
              w.WriteStartElement(u"p", u"a", u"urn:x");
              w.WriteAttributeString(u"q", u"b", u"urn:y", u"1");
              w.WriteElementString(u"c", u"2");
              w.WriteFullEndElement();
            }),
            "<p:a xmlns:p=\"urn:x\" q:b=\"1\" xmlns:q=\"urn:y\">\r\n<c>2</c>\r\n</p:a>");
}

}  // namespace
}  // namespace vex
