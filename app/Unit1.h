// TForm1: the converter's main window, one per process (`Form1`). It lists
// the GIS databases to convert, shows the chosen rules file, takes the
// coordinate mode and multiplier, and runs the conversion on its own thread
// from its button handlers; progress goes to the status bar and the log
// (Memo1). The window owns its controls and the rules reader of the current
// step; the engine library stays loaded until the process ends.
//
// Modes:
//   interactive   no command-line argument: the user picks databases and
//                 rules; "Выполнение" is enabled once both are chosen.
//   command line  the first argument is the one database: it is listed at
//                 the first activation, only "Правила" stays enabled, and
//                 choosing the rules starts the run, after which the window
//                 closes (a cancelled dialog runs nothing).
//
// Closing the window ends the program once the running handler has returned.
// A close caused by an error (rules, database, multiplier, missing engine
// library) leaves a non-zero exit code for the main routine to return, and
// so do a run that an error ended, a run that could not write every layer,
// and a command-line database not converted when the window closes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Controls.h"
#include "ConversionRun.h"
#include "DynLibs.h"
#include "Forms.h"
#include "IniFiles.h"

namespace vex {

// Exit code of a program whose window closed on an error.
constexpr int kConverterErrorExitCode = 1;

// The window is the run's host: the run writes its log, status texts and
// messages into the window's controls.
class TForm1 : public TForm, private TConversionHost {
  VEX_CLASS(TForm1, TForm)

 public:
  TForm1();
  ~TForm1() override;

  // Controls, in declaration order.
  TPanel Panel1;
  TBitBtn BitBtn1;  // "Базы Данных"
  TBitBtn BitBtn2;  // "Правила"
  TBitBtn BitBtn3;  // "Выполнение"
  TBitBtn BitBtn4;  // "Выход"
  TPanel Panel2;
  TListBox ListBox1;  // one database path per line
  TStatusBar StatusBar1;
  TPanel Panel3;
  TPanel Panel4;
  TLabel Label1;
  TEdit Edit1;  // the rules file path
  TGroupBox RadioGroup1;
  TRadioButton RadioButton1;  // geographic: coordinates divided by the multiplier
  TRadioButton RadioButton2;  // sheet system: coordinates as they are
  TEdit Edit2;                // the multiplier
  TMemo Memo1;                // the run log

  // Handlers.
  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn4Click(TObject* Sender);

  // ---- Rules file (Rules.cpp) ----
  // The rules button's step on the chosen file: reads "MAIN" and sets the
  // output folder. False after a rules error (the window is then closing).
  bool ReadRules(const std::string& path);
  // A rules error: frees the reader, shows the message and closes the
  // window; the caller ends its step.
  void RulesError(const std::string& message);

  // Closes the window because of an error: the program ends with `exitCode`
  // once the running handler has returned, or with kConverterWriteErrorExitCode
  // once a run could not write a layer's files.
  void CloseOnError(int exitCode = kConverterErrorExitCode);
  // The program's exit code after an error, without closing the window: it
  // stays non-zero however the program ends.
  void NoteError(int exitCode = kConverterErrorExitCode);

  // ---- State of the window and the rules step (the run keeps its own) ----
  // Handle of the GIS engine library; null when it could not be loaded.
  HMODULE LibraryHandle = nullptr;
  // The reader of the rules button's step (freed by a rules error).
  std::unique_ptr<TIniFile> RulesFile;
  // The output folder followed by exactly one path separator.
  std::string OutputFolder;

 private:
  // The command-line database was listed (at the first activation).
  bool FCommandLineListed = false;
  // A run could not write a layer's shapefile or table.
  bool FOutputNotWritten = false;
  // An error set the program's exit code (NoteError).
  bool FErrorNoted = false;
  // When the status bar was last painted (TickCount64 milliseconds).
  uint64_t FStatusPaintedAt = 0;
  // The texts the run gave the two panels since the bar was last painted,
  // handed to the panels at the next paint (FlushStatusText).
  std::array<std::string, 2> FStatusTexts;
  std::array<bool, 2> FStatusTextPending{};
  // Hands the kept status texts to their panels.
  void FlushStatusText();
  bool IsCommandLineMode() const;
  // ReadString of RulesFile with an empty default.
  std::string ReadRule(const std::string& section, const std::string& ident);
  // Runs the conversion of the listed databases and resets the window.
  void ConvertDatabases();

  // TConversionHost: what the run shows goes into the controls.
  void ClearLog() override;
  void AddLogLine(const std::string& line) override;
  void SetStatusText(int panel, const std::string& text) override;
  void SelectDatabase(int index) override;
  void ShowMessage(const std::string& text) override;
  void CloseWindow() override;
  void OutputNotWritten() override;
};

extern TForm1* Form1;

}  // namespace vex
