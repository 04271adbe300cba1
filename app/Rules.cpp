// The rules file as the rules button reads it: section "MAIN", the output
// folder, and rules errors. Every key is read with ReadString and an empty
// default, so a missing key reads as empty. (The passes of the run open
// readers of their own on the path shown in Edit1.)
#include <cassert>
#include <filesystem>

#include "RulesReader.h"
#include "SysUtils.h"
#include "TableConnection.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Vex.h"

namespace vex {

namespace {

// The folder with exactly one "/" at its end ("/" stays "/").
std::string WithOneSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The folder of a database named on the command line. A bare name lies in
// the current folder: its empty folder part must not become the root "/"
// (ConverterWindow.OutputFolderEndsInExactlyOneSeparator).
std::string FolderOfDatabase(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return ExtractFilePath(error ? path : absolute.string());
}

}  // namespace

bool TForm1::ReadRules(const std::string& path) {
  assert(DB && "the data module exists with the window");
  TVexConnection& connection = DB->C1;
  // A missing file would read as empty and be reported as its first key,
  // DBFFormat (ConverterWindow.RulesErrorsShowTheirTextAndCloseTheWindow).
  if (const std::string problem = RulesFileProblem(path); !problem.empty()) {
    RulesError(problem);
    return false;
  }
  RulesFile = std::make_unique<TIniFile>(path);
  const std::string format = ReadRule("MAIN", "DBFFormat");
  // A value that is no table format would make the option list raise while
  // C1 is reconfigured, after "Выполнение" was enabled and with C1's options
  // cleared: it is checked first, as the option list would check it, and
  // refused like an empty one (ConverterWindow.RulesErrorsShowTheirTextAndCloseTheWindow).
  if (format.empty() || !IsConnectionOptionValue(connection, "DBFFormat", format)) {
    RulesError("Правила: Ошибка а параметре DBFFormat");
    return false;
  }
  SetTableConnectionOptions(connection, format);
  std::string folder;
  if (IsCommandLineMode()) {
    folder = ListBox1.Items().Count() > 0 ? FolderOfDatabase(ListBox1.Items().Strings(0))
                                          : FolderOfDatabase(ParamStr(1));
  } else {
    folder = ReadRule("MAIN", "DataBaseDir");
    if (folder.empty()) {
      RulesError("Правила: Ошибка а параметре DataBaseDir");
      return false;
    }
    if (!DirectoryExists(folder)) {
      RulesError("Правила: Папка " + folder + " не найдена");
      return false;
    }
  }
  connection.SetDatabase(folder);
  OutputFolder = WithOneSeparator(folder);
  return true;
}

std::string TForm1::ReadRule(const std::string& section, const std::string& ident) {
  return RulesFile ? RulesFile->ReadString(section, ident, "") : std::string();
}

void TForm1::RulesError(const std::string& message) {
  RulesFile.reset();
  vex::ShowMessage(message);
  CloseOnError();
}

}  // namespace vex
