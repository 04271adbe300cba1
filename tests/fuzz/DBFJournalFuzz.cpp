// The rollback journal's reader: the input is the journal of table "s",
// whose table, memo and index files lie beside it (three pages each). It is
// parsed and put back. A damaged journal is refused with the library's error
// and leaves the files as they are; nothing else may escape, every range it
// reads lies inside the size its file had, and a journal put back is gone
// with every file its counted entries name cut to its recorded size (a
// journal never sealed, or one written without a flush that does not fit
// the files, goes leaving every file as it is).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "DBFFuzzFiles.h"
#include "DBFJournal.h"
#include "FuzzSupport.h"
#include "SysUtils.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr size_t kFileSize = 3 * size_t(kJournalPage);
const char* const kFiles[] = {"s.DBF", "s.DBT", "s.MDX"};

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  FuzzCheck(bool(out), "a fuzz input file is written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TDBFFuzzFiles files;  // removes what the input left
  const std::string folder = fuzz::TDBFFuzzFiles::Folder() + "/";
  const std::string table = folder + kFiles[0];
  for (const char* name : kFiles) WriteFile(folder + name, std::string(kFileSize, 'f'));
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(JournalName(table), bytes);
  bool parsed = false;
  TJournalContents contents;
  fuzz::Refusable([&] {
    contents = ParseJournal(JournalName(table), table, bytes);
    parsed = true;
  });
  if (parsed) {
    for (const TJournalRange& range : contents.Ranges) {
      FuzzCheck(range.File < contents.Files.size(), "a range names a file named before");
      const TJournalFile& file = contents.Files[range.File];
      FuzzCheck(range.Offset >= 0 && range.Offset + int64_t(range.Bytes.size()) <= file.Size,
                "a range lies inside its file's size");
    }
  }
  bool putBack = false;
  fuzz::Refusable([&] { putBack = PutBackJournal(table); });
  FuzzCheck(putBack != FileExists(JournalName(table)),
            "a journal put back is gone, a refused one stays");
  // A journal whose super-journal is gone belongs to a committed transaction:
  // it goes as it is.
  const bool committed = !contents.Super.empty() && !FileExists(folder + contents.Super);
  if (putBack && !committed) {
    // The files the counted entries name; a tail never sealed puts nothing back.
    std::vector<const TJournalFile*> sealed;
    bool fits = true;
    for (const TJournalFile& file : contents.Files) {
      if (file.EntryAt >= contents.SealedEnd) continue;
      sealed.push_back(&file);
      const bool known = std::any_of(std::begin(kFiles), std::end(kFiles),
                                     [&](const char* name) { return file.Name == name; });
      fits = fits && known && file.Size <= int64_t(kFileSize);
    }
    FuzzCheck(fits || contents.Unflushed, "only a journal written without a flush may not fit");
    for (const char* name : kFiles) {
      const auto named = std::find_if(sealed.begin(), sealed.end(),
                                      [&](const TJournalFile* f) { return f->Name == name; });
      const int64_t size = fits && named != sealed.end() ? (*named)->Size : int64_t(kFileSize);
      FuzzCheck(int64_t(std::filesystem::file_size(folder + name)) == size,
                "a file is cut to its recorded size, or left as it is");
    }
  } else {
    for (const char* name : kFiles) {
      FuzzCheck(std::filesystem::file_size(folder + name) == kFileSize,
                "a refused (or committed) journal changes nothing");
    }
  }
  return 0;
}
