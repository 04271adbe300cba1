/*
 * Splits one fuzz input into a table file and its companion and writes both into a folder named
 * after the process ID. The folder lasts until the process ends, but each TDBFFuzzFiles object
 * empties it on destruction, so files don't carry over to the next input.
 */
#include "DBFFuzzFiles.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vex::fuzz {

namespace {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  FuzzCheck(bool(out), "a fuzz input file is written");
}

// The process's folder of input files, removed with whatever is left in it
// when the process ends.
struct TFuzzFolder {
  TFuzzFolder()
      : Path(std::filesystem::temp_directory_path() /
             ("vex-dbf-fuzz-" + std::to_string(::getpid()))),
        Text(Path.string()) {
    std::filesystem::create_directories(Path);
  }
  ~TFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  // Must stay declared before Text, whose initializer reads it.
  const std::filesystem::path Path;
  const std::string Text;
};

}  // namespace

const std::string& TDBFFuzzFiles::Folder() {
  static const TFuzzFolder folder;
  return folder.Text;
}

TDBFFuzzFiles::~TDBFFuzzFiles() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored))
    std::filesystem::remove(entry.path(), ignored);
}

void TDBFFuzzFiles::Write(TFuzzInput& input, const std::string& companionExtension,
                          size_t blockSize) {
  // Taken in its own statement because operands of | have no fixed evaluation order; bytes 0x2C,
  // 0x01 give 300.
  const size_t low = input.TakeByte();
  const size_t tableLength = low | size_t(input.TakeByte()) << 8;
  const std::string_view rest = input.Rest();
  // substr clamps: a length beyond the input leaves the companion empty.
  const std::string_view table = rest.substr(0, tableLength);
  std::string companion(rest.substr(table.size()));
  // With 512-byte blocks, 700 bytes grow by 512 - 188 to 1024; an empty companion stays empty.
  if (blockSize > 0 && companion.size() % blockSize != 0)
    companion.resize(companion.size() + blockSize - companion.size() % blockSize, '\0');
  const std::filesystem::path folder(Folder());
  WriteFile(folder / (std::string(kFuzzTableName) + ".DBF"), table);
  WriteFile(folder / (std::string(kFuzzTableName) + "." + companionExtension), companion);
}

}  // namespace vex::fuzz
