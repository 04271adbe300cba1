// A keyed (encrypted) database of the embedded engine, through the engine
// layer's own connection: created with a key, reopened with the right key,
// refused with a wrong one.
//
//   keyed_database FILE     (FILE must not exist yet)
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "CodePages.h"
#include "LiteClasses.h"
#include "Startup.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) throw vex::Exception(std::string("unexpected result: ") + what);
}

std::unique_ptr<vex::TSQLiteConnection> Open(const std::string& path, const std::string& key) {
  auto connection = std::make_unique<vex::TSQLiteConnection>();
  connection->SetProp(vex::prDatabase, vex::StringToProp(path));
  connection->SetProp(vex::prForceCreateDatabase, vex::Variant(true));
  // The engine linked into the program: its key entry points are the
  // library's own page codec.
  connection->SetProp(vex::prStaticLibrary, vex::Variant(true));
  connection->SetProp(vex::prEncryptionAlgorithm, vex::Variant(int32_t{vex::leAES256}));
  connection->SetProp(vex::prEncryptionKey, vex::StringToProp(key));
  connection->Connect("");
  return connection;
}

// The first column of the query's first row, as UTF-8 text: through its
// UTF-16 form, which keeps every letter (the ANSI form would turn the
// letters its code page lacks into '?').
std::string Scalar(vex::TSQLiteConnection& connection, const std::string& sql) {
  vex::TSQLiteRecordSet records;
  records.SetConnection(&connection);
  records.SetSQL(sql);
  records.Open();
  vex::TDataHelper row(&records);
  row.AllocBuffer();
  Check(row.NextRecord(), "a row");
  return vex::Utf16ToUtf8(row.GetFieldValue(1).ToUnicodeString());
}

void Run(const std::string& path) {
  {
    auto connection = Open(path, "correct horse");
    connection->ExecCommand("CREATE TABLE secrets (id integer primary key, word text)");
    connection->ExecCommand("INSERT INTO secrets (word) VALUES ('swordfish of Ærø')");
  }
  {
    auto connection = Open(path, "correct horse");
    Check(Scalar(*connection, "SELECT word FROM secrets") == "swordfish of Ærø", "the stored word");
  }
  // A wrong key may open the file; the first read of a page refuses it.
  try {
    auto connection = Open(path, "wrong horse");
    Scalar(*connection, "SELECT word FROM secrets");
    Check(false, "a wrong key refused");
  } catch (const vex::EDAError& e) {
    std::printf("wrong key refused: %s\n", e.what());
  }
  std::printf("keyed_database: ok\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: keyed_database FILE\n");
    return 2;
  }
  vex::StartupUnits();
  int status = 0;
  try {
    Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "keyed_database: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}
