// The dataset as an ADO XML rowset: a schema that declares one attribute
// type per column, then one z:row element per record with one attribute per
// non-null value. Written by the dataset service through XmlTextWriter.
#include <set>

#include "CRXml.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "Format.h"
#include "MemDS.h"
#include "MemUtils.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {
namespace {

// Exports a dataset as XML in one forward pass. SaveToXML opens the dataset if needed, fixes the
// list of columns and their attribute names, writes the schema from it and then the rows, and
// finally puts the dataset back as it was. Schema and rows share that column list, so the names
// declared are the names used. Text that XML cannot hold, or a column type with no mapping, ends
// the export with a database error.
std::u16string U(const std::string& Text) { return Utf8ToUtf16(Text); }

// Names written as they stand: empty (the storage names its fields), or
// letters, "_" and (after the first character) digits.
bool IsPlainName(const std::string& Name) {
  for (size_t i = 0; i < Name.size(); ++i) {
    const char c = Name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // Only ASCII letters count, so the bytes of an accented letter, a space or a hyphen make a
    // name need an alias, as does a leading digit: "a1" passes, "1a" does not.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The first occurrence of the locale's decimal separator becomes ".".
std::string WithDecimalPoint(std::string Text) {
  const char separator = FormatSettings().DecimalSeparator;
  const size_t at = Text.find(separator);
  if (at != std::string::npos) Text[at] = '.';
  return Text;
}

// Significant digits of the float formats: 1 to 18.
int FloatPrecision(int Length) { return Length < 1 ? 1 : Length > 18 ? 18 : Length; }

std::string Hex(const TBytes& Bytes) {
  // BytesToHexAnsi writes through a raw pointer, so the string gets its full size first, two
  // digits for each byte.
  std::string text(Bytes.size() * 2, '\0');
  BytesToHexAnsi(Bytes.data(), text.data(), static_cast<int>(Bytes.size()));
  return text;
}

std::string DateText(TDateTime Value) {
  int year, month, day;
  DecodeDate(Value, year, month, day);
  // Fixed widths keep the text independent of the locale: 5 March 2024 becomes 2024-03-05.
  return Format("%.4d-%.2d-%.2d", {year, month, day});
}

std::string TimeText(TDateTime Value) {
  int hour, minute, second, msec;
  DecodeTime(Value, hour, minute, second, msec);
  // Milliseconds are decoded but not written: 09:05:07.250 becomes 09:05:07.
  return Format("%.2d:%.2d:%.2d", {hour, minute, second});
}

// A character XML cannot carry stops the export, naming where it is.
void CheckXmlText(const std::u16string& Text, TMemDataSet* DataSet, const std::string& Where) {
  unsigned codePoint = 0;
  if (FindNonXmlChar(Text, codePoint) == std::u16string::npos) return;
  // The code point is shown with at least four hex digits, so a control character 1 is reported as
  // U+0001.
  DatabaseError(Where + " holds the character U+" + IntToHex(codePoint, 4) +
                    ", which an XML document cannot carry",
                DataSet);
}

// One exported column. The pointers are borrowed from the dataset and must stay valid until the
// last row is written; AttributeName is worked out once and reused for each record.
struct TXmlColumn {
  TField* Field;
  TFieldDesc* Desc;
  std::string Alias;  // empty: the column's own name
  std::u16string AttributeName;
};

}  // namespace

void TDataSetService::WriteColumnAttributes(TField* Field, TFieldDesc* FieldDesc,
                                            XmlTextWriter& Writer, const std::string& Name) {
  // Name is the alias. When there is one, it becomes the attribute name that the rows use, and
  // rs:name keeps the column's real name for the reader.
  if (!Name.empty()) {
    Writer.WriteAttributeString(u"name", U(Name));
    Writer.WriteAttributeString(u"rs:name", U(FieldDesc->Name()));
  } else {
    Writer.WriteAttributeString(u"name", U(FieldDesc->Name()));
  }
  Writer.WriteAttributeString(u"rs:number", U(std::to_string(FieldDesc->FieldNo())));
  // A required writable field gets rs:maybenull="false" in WriteDataTypeAttributes instead; a
  // read-only field gets neither mark.
  if (!Field->Required() && !Field->ReadOnly())
    Writer.WriteAttributeString(u"rs:nullable", u"true");
  if (!Field->ReadOnly()) Writer.WriteAttributeString(u"rs:writeunknown", u"true");
  if (!FieldDesc->ActualName().empty())
    Writer.WriteAttributeString(u"rs:basecolumn", U(FieldDesc->ActualName()));
  if (FieldDesc->IsKey()) Writer.WriteAttributeString(u"rs:keycolumn", u"true");
  TFieldDesc* own = FDataSet->GetFieldDesc(Field);
  if (own && own->IsAutoIncrement()) Writer.WriteAttributeString(u"rs:autoincrement", u"true");
}

// Declares the type that a reader needs to interpret the text made by FormatXmlValue, so a change
// to a case here usually needs a matching change there.
void TDataSetService::WriteDataTypeAttributes(TField* Field, TFieldDesc* FieldDesc,
                                              XmlTextWriter& Writer, const std::string&) {
  const std::u16string length = U(std::to_string(FieldDesc->Length()));
  const std::u16string size = U(std::to_string(FieldDesc->Size()));
  const std::u16string scale = U(std::to_string(FieldDesc->Scale()));
  auto attr = [&](const char16_t* name, const std::u16string& value) {
    Writer.WriteAttributeString(name, value);
  };
  auto longFlag = [&] {
    if (Field->IsBlobField() && !FieldDesc->Fixed()) attr(u"rs:long", u"true");
  };
  const Word type = FieldDesc->DataType();
  switch (type) {
    case dtUnknown:
    case dtVariant:
      attr(u"dt:type", u"string");
      break;
    case dtAStr:
    case dtExtAStr:
      attr(u"dt:type", u"string");
      attr(u"dt:maxLength", length);
      attr(u"rs:dbtype", u"str");
      break;
    case dtWStr:
    case dtExtWStr:
      attr(u"dt:type", u"string");
      attr(u"dt:maxLength", length);
      break;
    case dtMemo:
      attr(u"dt:type", u"string");
      // The largest signed 32-bit value stands in for the column's Length, which is not used for
      // memos and blobs.
      attr(u"dt:maxLength", u"2147483647");
      attr(u"rs:dbtype", u"str");
      longFlag();
      break;
    case dtWideMemo:
      attr(u"dt:type", u"string");
      attr(u"dt:maxLength", u"2147483647");
      longFlag();
      break;
    case dtInt8:
      attr(u"dt:type", u"i1");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", length);
      break;
    case dtInt16:
      attr(u"dt:type", u"i2");
      // For integers dt:maxLength is the storage size, while rs:precision counts decimal digits: 5
      // for 32767, 10 for 2147483647, 19 for the 64-bit maximum.
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", u"5");
      break;
    case dtInt32:
      attr(u"dt:type", u"int");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", u"10");
      break;
    case dtInt64:
      attr(u"dt:type", u"i8");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", u"19");
      break;
    case dtUInt8:
      attr(u"dt:type", u"ui1");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", length);
      break;
    case dtUInt16:
      attr(u"dt:type", u"ui2");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", length);
      break;
    case dtUInt32:
      attr(u"dt:type", u"ui4");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", length);
      break;
    case dtUInt64:
      attr(u"dt:type", u"ui8");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", u"19");
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended:
      // Length 7 with Size 4 is declared as r4; Length 15 or Size 8 alone is enough to make it
      // float.
      if (FieldDesc->Length() > 7 || FieldDesc->Size() > 4) {
        attr(u"dt:type", u"float");
        attr(u"dt:maxLength", size);
      } else {
        attr(u"dt:type", u"r4");
        attr(u"dt:maxLength", u"4");
      }
      attr(u"rs:precision", length);
      break;
    case dtCurrency:
    case dtBCD:
      attr(u"dt:type", u"number");
      attr(u"rs:dbtype", u"currency");
      attr(u"dt:maxLength", size);
      attr(u"rs:precision", length);
      break;
    case dtFMTBCD:
      attr(u"dt:type", u"number");
      attr(u"rs:dbtype", u"numeric");
      attr(u"dt:maxLength", size);
      attr(u"rs:scale", scale);
      attr(u"rs:precision", length);
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      // Both date-and-time types are declared as datetime, and rs:dbtype tells them apart; plain
      // dates and times carry no rs:dbtype.
      attr(u"dt:type", type == dtDate ? u"date" : type == dtTime ? u"time" : u"datetime");
      if (type == dtDateTime) attr(u"rs:dbtype", u"variantdate");
      if (type == dtSQLTimeStamp) attr(u"rs:dbtype", u"timestamp");
      attr(u"dt:maxLength", size);
      attr(u"rs:scale", scale);
      attr(u"rs:precision", length);
      break;
    case dtBool:
      attr(u"dt:type", u"boolean");
      attr(u"dt:maxLength", size);
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      attr(u"dt:type", u"bin.hex");
      attr(u"dt:maxLength", length);
      longFlag();
      break;
    case dtBlob:
      attr(u"dt:type", u"bin.hex");
      attr(u"dt:maxLength", u"2147483647");
      longFlag();
      break;
    case dtGuid:
      attr(u"dt:type", u"uuid");
      attr(u"dt:maxLength", u"38");
      break;
    default:
      // The error is raised while the schema is being written, so an unsupported column stops the
      // export before the first record.
      DatabaseError("Data type is not supported", FDataSet);
  }
  if (FieldDesc->Fixed() && type != dtUnknown && type != dtVariant)
    attr(u"rs:fixedlength", u"true");
  if (Field->Required() && !Field->ReadOnly()) attr(u"rs:maybenull", u"false");
}

// Expects a field that is not null, as SaveToXML skips nulls. Most cases build UTF-8 text that is
// converted at the end; the wide fields fill Value directly.
void TDataSetService::FormatXmlValue(TField* Field, TFieldDesc* FieldDesc, std::u16string& Value) {
  const int length = FieldDesc->Length();
  const int scale = FieldDesc->Scale();
  std::string text;
  switch (FieldDesc->DataType()) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      text = Field->AsString();
      break;
    case dtSingle:
    case dtExtended:
      // General format with Length significant digits, held to 1 to 18. With neither Length nor
      // Scale known, FloatToStr picks the digits.
      text = WithDecimalPoint(length != 0 || scale != 0
                                  ? FloatToStrF(Field->AsFloat(), TFloatFormat::ffGeneral,
                                                FloatPrecision(length), scale)
                                  : FloatToStr(Field->AsFloat()));
      break;
    case dtFloat:
      // Here Scale alone decides: with Scale 2 the value 3.5 is written as 3.50, with Scale 0 as
      // 3.5.
      text = WithDecimalPoint(scale != 0 ? FloatToStrF(Field->AsFloat(), TFloatFormat::ffFixed,
                                                       FloatPrecision(length), scale)
                                         : FloatToStr(Field->AsFloat()));
      break;
    case dtCurrency:
    case dtBCD:
      text = WithDecimalPoint(CurrToStr(Field->AsCurrency()));
      break;
    // The decimal text is a number of the document too: the locale's
    // separator becomes "." here as for the other numbers
    // (test MemDSXml.CommaDecimalSeparatorStillWritesAPoint).
    case dtFMTBCD:
      text = WithDecimalPoint(BcdToStr(Field->AsBCD()));
      break;
    case dtDate:
      text = DateText(Field->AsDateTime());
      break;
    case dtTime:
      text = TimeText(Field->AsDateTime());
      break;
    case dtDateTime:
    case dtSQLTimeStamp:
      // The "T" between the parts gives the ISO 8601 form, for example 2024-03-05T09:05:07.
      text = DateText(Field->AsDateTime()) + "T" + TimeText(Field->AsDateTime());
      break;
    case dtBool:
      text = Field->AsString();
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      text = Hex(Field->AsBytes());
      break;
    case dtBlob: {
      TBlob* blob = FDataSet->GetBlob(Field);
      // A field without a blob object yields an empty text, and the row still gets the attribute
      // with an empty value.
      text = blob ? Hex(blob->AsBytes()) : std::string();
      break;
    }
    default:
      // Strings, memos, GUIDs and variants arrive here. Wide fields hand over UTF-16 as it is,
      // which avoids a detour through narrow text, and must return before Value is overwritten
      // below.
      if (dynamic_cast<TWideStringField*>(Field) || dynamic_cast<TWideMemoField*>(Field)) {
        Value = Field->AsWideString();
        return;
      }
      text = Field->AsString();
  }
  Value = U(text);
}

void TDataSetService::SaveToXML(TStream& Destination) {
  TMemDataSet& ds = *FDataSet;
  const bool wasActive = ds.Active();
  ds.DisableControls();
  TBookmark bookmark;
  // Undoes what the export did to the dataset: closes it if it was closed before, otherwise
  // returns to the old record if its bookmark is still valid. EnableControls pairs with the
  // DisableControls above.
  auto restore = [&] {
    if (!wasActive) {
      ds.Close();
    } else if (!bookmark.empty() && ds.BookmarkValid(bookmark)) {
      ds.GotoBookmark(bookmark);
    }
    ds.EnableControls();
  };
  try {
    ds.Open();
    // Taken before First moves the cursor away from the user's record.
    bookmark = ds.Bookmark();
    StreamWriter streamWriter(&Destination, Encoding::UTF8());
    XmlTextWriter writer(&streamWriter);
    writer.SetQuoteChar(u'\'');
    writer.SetFormatting(fmtIndented);
    writer.SetIndentation(2);
    writer.SetIndentChar(u' ');

    // The columns; a name that is no plain XML name gets the next cN that
    // no column uses: a bare count could repeat a column named c1 and write
    // the attribute twice (test MemDSXml.EveryTypeReadsBackThroughPython).
    std::vector<TXmlColumn> columns;
    std::set<std::string> taken;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField* field = ds.Fields()[i];
      // Calculated and lookup fields are left out of both the schema and the rows.
      if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) continue;
      TFieldDesc* desc = ds.GetFieldDesc(field);
      if (!desc) continue;
      columns.push_back({field, desc, std::string(), std::u16string()});
      // All names are collected before the first alias is given out, so an alias also avoids
      // columns that come later in the list.
      taken.insert(desc->Name());
    }
    int aliasNo = 0;
    for (TXmlColumn& column : columns) {
      const std::string& name = column.Desc->Name();
      // Checked even for names that get an alias, because the real name is still written as
      // rs:name.
      CheckXmlText(U(name), &ds, "The name of field " + std::to_string(column.Desc->FieldNo()));
      if (!IsPlainName(name)) {
        // With the columns "Order No", "c1" and "Unit %", the first tries c1, finds it taken and
        // becomes c2, and the last becomes c3. The counter only grows, so aliases cannot repeat
        // and need no entry in taken.
        do {
          column.Alias = "c" + std::to_string(++aliasNo);
        } while (taken.count(column.Alias));
      }
      column.AttributeName = U(column.Alias.empty() ? name : column.Alias);
    }

    writer.WriteStartElement(u"xml");
    writer.WriteAttributeString(u"xmlns:s", u"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    writer.WriteAttributeString(u"xmlns:dt", u"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    writer.WriteAttributeString(u"xmlns:rs", u"urn:schemas-microsoft-com:rowset");
    // The z prefix refers to the schema element by its id, so "#RowsetSchema" and the id written
    // below must stay the same; likewise z:row must match the ElementType named "row".
    writer.WriteAttributeString(u"xmlns:z", u"#RowsetSchema");
    writer.WriteStartElement(u"s:Schema");
    writer.WriteAttributeString(u"id", u"RowsetSchema");
    writer.WriteStartElement(u"s:ElementType");
    writer.WriteAttributeString(u"name", u"row");
    writer.WriteAttributeString(u"content", u"eltOnly");
    writer.WriteAttributeString(u"rs:updatable", u"true");
    for (const TXmlColumn& column : columns) {
      writer.WriteStartElement(u"s:AttributeType");
      WriteColumnAttributes(column.Field, column.Desc, writer, column.Alias);
      // The column's attributes must be complete before this child element starts, as the writer
      // cannot add attributes to a parent afterwards.
      writer.WriteStartElement(u"s:datatype");
      WriteDataTypeAttributes(column.Field, column.Desc, writer, column.Alias);
      writer.WriteEndElement();
      writer.WriteFullEndElement();
    }
    writer.WriteStartElement(u"s:extends");
    writer.WriteAttributeString(u"type", u"rs:rowbase");
    writer.WriteEndElement();
    // Closes s:ElementType, and the next call closes s:Schema; the xml element stays open for the
    // data.
    writer.WriteFullEndElement();
    writer.WriteFullEndElement();

    writer.WriteStartElement(u"rs:data");
    // The dataset may stand on a later record. The loop follows its own cursor, so a filter or
    // range in force also limits what is exported.
    ds.First();
    while (!ds.Eof()) {
      writer.WriteStartElement(u"z:row");
      for (const TXmlColumn& column : columns) {
        // A null value is written as a missing attribute, which keeps it distinct from an empty
        // string. A record with only nulls still gets its z:row element.
        if (column.Field->IsNull()) continue;
        std::u16string value;
        FormatXmlValue(column.Field, column.Desc, value);
        // Checked before the attribute is written, so the error can name the field and the record
        // number.
        CheckXmlText(value, &ds,
                     Format("Field '%s' of record %d", {column.Desc->Name(), ds.RecNo()}));
        writer.WriteAttributeString(column.AttributeName, value);
      }
      writer.WriteEndElement();
      ds.Next();
    }
    writer.WriteFullEndElement();
    writer.WriteFullEndElement();
    // Closing inside the try lets a failure while the last output is written take the same path as
    // any other error.
    writer.Close();
  } catch (...) {
    // A second error while restoring is swallowed so that the caller gets the one that stopped the
    // export.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  // Outside the try, so a failure here is reported to the caller and does not run restore a second
  // time.
  restore();
}

void TMemDataSet::SaveToXML(TStream& Destination) {
  // Must come first, since the service is used without a further check on the next line.
  CheckDataSetService();
  FDataSetService->SaveToXML(Destination);
}

void TMemDataSet::SaveToXML(const std::string& FileName) {
  // fmCreate replaces an existing file before any record is read, and fmExclusive keeps others
  // from opening it during the export. The stream closes the file when it goes out of scope, also
  // after an error.
  TFileStream stream(FileName, fmCreate | fmExclusive);
  SaveToXML(stream);
}

}  // namespace vex
