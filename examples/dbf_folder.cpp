// A folder of dBase tables through TVexConnection on the DBF provider's
// Direct road: CREATE TABLE with a memo field, a parameterised INSERT, a
// TVexQuery that reads, edits and posts, a search by a text parameter,
// DELETE and PACK. Text goes in and out as UTF-8 (AsString, SetAsString);
// the table file holds it in code page 1251.
//
//   dbf_folder FOLDER     (the folder must exist; parcels.dbf is created in it)
#include <cstdio>
#include <exception>
#include <string>

#include "CodePages.h"
#include "Startup.h"
#include "Vex.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) throw vex::Exception(std::string("unexpected result: ") + what);
}

void Run(const std::string& folder) {
  // A component created without an owner belongs to the caller.
  auto connection = vex::Construct<vex::TVexConnection>(nullptr);
  connection->SetProviderName("DBF");
  connection->SetLoginPrompt(false);
  connection->SpecificOptions().Add("Direct=True");
  connection->SpecificOptions().Add("DBFFormat=dfdBaseVII");
  connection->SetDatabase(folder);
  connection->Connect();

  connection->ExecSQL(
      "CREATE TABLE parcels (ID integer, OWNER char(30), AREA numeric(10,2), "
      "NOTE memo)");
  // Values by position. A text value is a Variant of a std::string or a
  // literal: UTF-8, like every std::string of the library (a Variant of
  // std::u16string is UTF-16; bytes of the process ANSI code page go
  // through vex::Variant::FromAnsi).
  struct {
    int id;
    std::string owner;
    double area;
    std::string note;
  } rows[] = {{1, "Иванова", 120.5, "угловой участок"},
              {2, "Petrov", 88.25, "Дом"},
              {3, "Сидоров", 301.0, "to be merged"}};
  for (const auto& row : rows)
    connection->ExecSQL("INSERT INTO parcels VALUES (:ID, :OWNER, :AREA, :NOTE)",
                        {vex::Variant(row.id), vex::Variant(row.owner), vex::Variant(row.area),
                         vex::Variant(row.note)});

  auto query = vex::Construct<vex::TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->SQL().SetText("SELECT * FROM parcels ORDER BY ID");
  query->Open();
  int count = 0;
  for (query->First(); !query->Eof(); query->Next()) {
    // AsString gives UTF-8, whatever the table's code page.
    std::printf("%d %s %.2f %s\n", query->FieldByName("ID")->AsInteger(),
                query->FieldByName("OWNER")->AsString().c_str(),
                query->FieldByName("AREA")->AsFloat(),
                query->FieldByName("NOTE")->AsString().c_str());
    ++count;
  }
  Check(count == 3, "three rows inserted");

  // An edit of the current record, posted to the file.
  query->First();
  query->Edit();
  query->FieldByName("AREA")->SetAsFloat(121.75);
  query->FieldByName("NOTE")->SetAsString("угловой участок, обмерен");
  query->Post();
  query->Close();

  // A text parameter set with SetAsString (UTF-8) finds the row.
  auto search = vex::Construct<vex::TVexQuery>(nullptr);
  search->SetConnection(connection.get());
  search->SQL().SetText("SELECT ID FROM parcels WHERE OWNER = :OWNER");
  search->ParamByName("OWNER")->SetAsString("Иванова");
  search->Open();
  Check(!search->Eof() && search->FieldByName("ID")->AsInteger() == 1, "the owner found");
  search->Close();

  connection->ExecSQL("DELETE FROM parcels WHERE ID = :ID", {vex::Variant(3)});
  // PACK removes the deleted record from the file for good.
  connection->ExecSQL("PACK parcels");

  query->Open();
  Check(query->RecordCount() == 2, "two rows after DELETE and PACK");
  Check(query->FieldByName("AREA")->AsFloat() == 121.75, "the posted area");
  Check(query->FieldByName("NOTE")->AsString() == "угловой участок, обмерен", "the posted memo");
  Check(query->FieldByName("OWNER")->AsString() == "Иванова", "the owner");
  Check(query->FieldByName("OWNER")->AsWideString() == u"Иванова", "the owner in UTF-16");
  query->Next();
  Check(query->FieldByName("NOTE")->AsString() == "Дом", "the note given as a std::string");
  query->Close();
  connection->Disconnect();
  std::printf("dbf_folder: ok\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dbf_folder FOLDER\n");
    return 2;
  }
  // Builds the library's tables and registers its providers; once, before
  // any other call into the library.
  vex::StartupUnits();
  int status = 0;
  try {
    Run(argv[1]);
  } catch (const std::exception& e) {
    // Errors arrive as exceptions derived from vex::Exception, with UTF-8 text.
    std::fprintf(stderr, "dbf_folder: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}
