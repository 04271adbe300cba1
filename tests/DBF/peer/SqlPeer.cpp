// A second program on a folder of tables, for the tests of sharing: it
// connects a TVexConnection to the DBF provider in Direct mode and runs the
// lines of its standard input one by one, answering each on its standard
// output as soon as it is done, so a test can tell which statements were
// acknowledged and hold the peer in between.
//
//   dbf_sql_peer FOLDER FORMAT [OPTION=VALUE...]
//
// Lines:
//   SELECT ...     prints "row: " + the columns joined by "|" (NULL for null)
//                  for each row through a TVexQuery, then "ok"
//   connect        connects again after a disconnect; prints "ok"
//   disconnect     prints "ok"
//   sleep N        waits N milliseconds; prints "ok"
//   touch F        makes the file F; prints "ok"
//   wait F         waits until the file F appears; prints "ok"
//   pause F        the next rename through the file operations (a
//                  whole-table statement's commit, while it holds the table)
//                  first makes the file F.reached, then waits until the
//                  file F appears; prints "ok"
//   pausewrite F N the N-th write through the file operations from here on
//                  (inside a statement, between two rows of a multi-row
//                  UPDATE, say) first makes the file F.reached, then waits
//                  until the file F appears; prints "ok"
//   start transaction, commit, rollback
//                  the connection's transaction calls; print "ok"
//   crash N        puts in force a file-operations double that ends the
//                  process (exit code 9) right after the N-th write from
//                  here on; prints "ok"
//   pauseread F N  the N-th read through the file operations from here on
//                  (a record or a memo a scan reads, say) first makes the
//                  file F.reached, then waits until the file F appears;
//                  prints "ok". It passes every call on to the file
//                  operations in force before it: two such lines hold a
//                  scan at two of its reads (both count from their own line)
//   sortedpost I|F|V|SELECT ...
//                  opens a TVexQuery over the SELECT, sorts it by the index
//                  field names I, sets field F of its first row to V and
//                  posts; prints "row: edit" or "row: browse" (the state
//                  after the post), then "ok" or the post's error
//   anything else  runs through ExecSQL; prints "ok"
// A line that fails prints "error: " + the message, and the peer goes on.
// Empty lines are skipped. The peer ends at the end of its input.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CodePages.h"
#include "FileFaults.h"
#include "FileOps.h"
#include "Startup.h"
#include "SysUtils.h"
#include "Vex.h"

namespace {

bool StartsWithNoCase(const std::string& line, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    if (i >= line.size() || std::tolower(static_cast<unsigned char>(line[i])) != word[i])
      return false;
  }
  return true;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

void RunQuery(vex::TVexConnection& connection, const std::string& sql) {
  auto query = vex::Construct<vex::TVexQuery>(nullptr);
  query->SetConnection(&connection);
  query->SQL().SetText(sql);
  query->Open();
  while (!query->Eof()) {
    std::string row;
    for (int i = 0; i < query->FieldCount(); ++i) {
      if (i > 0) row += '|';
      vex::TField* field = query->Fields()[i];
      row += field->IsNull() ? std::string("NULL") : field->AsString();
    }
    std::cout << "row: " << OneLine(row) << '\n';
    query->Next();
  }
  query->Close();
}

// "sortedpost": a dataset over the statement, sorted by the index field
// names, its first row's field set to the value and posted. Prints the
// dataset's state after the post as a row ("row: browse" or "row: edit"),
// whether the post failed or not; the post's error goes on.
void RunSortedPost(vex::TVexConnection& connection, const std::string& line) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t bar = line.find('|', from);
    if (parts.size() == 3 || bar == std::string::npos) {
      parts.push_back(line.substr(from));
      break;
    }
    parts.push_back(line.substr(from, bar - from));
    from = bar + 1;
  }
  if (parts.size() != 4) throw std::runtime_error("sortedpost: four parts expected");
  auto query = vex::Construct<vex::TVexQuery>(nullptr);
  query->SetConnection(&connection);
  query->SQL().SetText(parts[3]);
  query->Open();
  query->SetIndexFieldNames(parts[0]);
  query->First();
  auto state = [&] {
    std::cout << "row: " << (query->State() == vex::dsEdit ? "edit" : "browse") << '\n';
  };
  try {
    query->Edit();
    query->FieldByName(parts[1])->SetAsString(parts[2]);
    query->Post();
  } catch (...) {
    state();
    throw;
  }
  state();
}

// The file operations of "pause F": the first rename waits for F.
class TPauseAtRename : public vex::TPosixFileOps {
 public:
  explicit TPauseAtRename(std::string file) : FFile(std::move(file)) {}
  int Rename(const char* from, const char* to) override {
    if (!FDone) {
      FDone = true;
      std::FILE* reached = std::fopen((FFile + ".reached").c_str(), "w");
      if (reached) std::fclose(reached);
      while (!vex::FileExists(FFile)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return vex::TPosixFileOps::Rename(from, to);
  }

 private:
  std::string FFile;
  bool FDone = false;
};

// The file operations of "pausewrite F N": the N-th write waits for F.
class TPauseAtWrite : public vex::TPosixFileOps {
 public:
  TPauseAtWrite(std::string file, int n) : FFile(std::move(file)), FLeft(n) {}
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    Count();
    return vex::TPosixFileOps::WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    Count();
    return vex::TPosixFileOps::Write(fd, buffer, count);
  }

 private:
  void Count() {
    if (FLeft <= 0 || --FLeft > 0) return;
    std::FILE* reached = std::fopen((FFile + ".reached").c_str(), "w");
    if (reached) std::fclose(reached);
    while (!vex::FileExists(FFile)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string FFile;
  int FLeft;
};

// The file operations of "pauseread F N": the N-th read waits for F.
// The double passes every call on to the operations in force before it.
class TPauseAtRead : public vex::TFileOps {
 public:
  TPauseAtRead(std::string file, int n, vex::TFileOps& next)
      : FFile(std::move(file)), FLeft(n), FNext(next) {}
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    if (FLeft > 0 && --FLeft == 0) {
      std::FILE* reached = std::fopen((FFile + ".reached").c_str(), "w");
      if (reached) std::fclose(reached);
      while (!vex::FileExists(FFile)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FNext.ReadAt(fd, buffer, count, offset);
  }
  int Open(const char* path, vex::TFileOpenMode mode) override { return FNext.Open(path, mode); }
  int Close(int fd) override { return FNext.Close(fd); }
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    return FNext.WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    return FNext.Write(fd, buffer, count);
  }
  int Sync(int fd) override { return FNext.Sync(fd); }
  int64_t Size(int fd) override { return FNext.Size(fd); }
  int Rename(const char* from, const char* to) override { return FNext.Rename(from, to); }
  int RenameNoReplace(const char* from, const char* to) override {
    return FNext.RenameNoReplace(from, to);
  }
  int Remove(const char* path) override { return FNext.Remove(path); }

 private:
  std::string FFile;
  int FLeft;
  vex::TFileOps& FNext;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: dbf_sql_peer FOLDER FORMAT [OPTION=VALUE...]\n";
    return 2;
  }
  vex::StartupUnits();
  int code = 0;
  try {
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("DBF");
    vex::TSpecificOptionsList& options = connection->SpecificOptions();
    for (const char* line : {"CodePage=dpDefault", "ConnectMode=cmShared", "Direct=true",
                             "IndexOnReading=ikNative", "UseUnicode=False"})
      options.Add(line);
    options.Add(std::string("DBFFormat=") + argv[2]);
    for (int i = 3; i < argc; ++i) {
      const std::string option = argv[i];
      const size_t eq = option.find('=');
      options.SetValues(option.substr(0, eq), option.substr(eq + 1));
    }
    connection->SetDatabase(argv[1]);
    connection->Connect();
    std::string line;
    std::unique_ptr<vex::test::TFileFaults> crash;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      try {
        if (StartsWithNoCase(line, "crash ")) {
          crash.reset();
          crash = std::make_unique<vex::test::TFileFaults>(vex::test::TFileFaults::TAction::Crash,
                                                           std::stoi(line.substr(6)),
                                                           vex::test::fsWrite);
        } else if (line == "start transaction") {
          connection->StartTransaction();
        } else if (line == "commit") {
          connection->Commit();
        } else if (line == "rollback") {
          connection->Rollback();
        } else if (StartsWithNoCase(line, "sortedpost ")) {
          RunSortedPost(*connection, line.substr(11));
        } else if (StartsWithNoCase(line, "select")) {
          RunQuery(*connection, line);
        } else if (line == "connect") {
          connection->Connect();
        } else if (line == "disconnect") {
          connection->Disconnect();
        } else if (StartsWithNoCase(line, "pausewrite ")) {
          static std::unique_ptr<TPauseAtWrite> pause;
          const std::string rest = line.substr(11);
          const size_t blank = rest.rfind(' ');
          auto next = std::make_unique<TPauseAtWrite>(rest.substr(0, blank),
                                                      std::stoi(rest.substr(blank + 1)));
          vex::SetFileOps(next.get());
          pause = std::move(next);
        } else if (StartsWithNoCase(line, "pauseread ")) {
          // Each stays while the ones after it may pass calls on to it.
          static std::vector<std::unique_ptr<TPauseAtRead>> pauses;
          const std::string rest = line.substr(10);
          const size_t blank = rest.rfind(' ');
          pauses.push_back(std::make_unique<TPauseAtRead>(
              rest.substr(0, blank), std::stoi(rest.substr(blank + 1)), vex::FileOps()));
          vex::SetFileOps(pauses.back().get());
        } else if (StartsWithNoCase(line, "pause ")) {
          static std::unique_ptr<TPauseAtRename> pause;
          auto next = std::make_unique<TPauseAtRename>(line.substr(6));
          vex::SetFileOps(next.get());
          pause = std::move(next);
        } else if (StartsWithNoCase(line, "touch ")) {
          std::FILE* made = std::fopen(line.substr(6).c_str(), "w");
          if (!made) throw std::runtime_error("cannot make " + line.substr(6));
          std::fclose(made);
        } else if (StartsWithNoCase(line, "wait ")) {
          while (!vex::FileExists(line.substr(5)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (StartsWithNoCase(line, "sleep ")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(line.substr(6))));
        } else {
          connection->ExecSQL(line);
        }
        std::cout << "ok\n";
      } catch (const std::exception& e) {
        std::cout << "error: " << OneLine(e.what()) << '\n';
      }
      std::cout.flush();
    }
    crash.reset();
    connection->Disconnect();
    vex::SetFileOps(nullptr);
  } catch (const std::exception& e) {
    std::cerr << "dbf_sql_peer: " << e.what() << '\n';
    code = 1;
  }
  vex::ShutdownUnits();
  return code;
}
