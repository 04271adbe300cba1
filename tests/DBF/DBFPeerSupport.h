// The tests' handle on a second program (peer/SqlPeer.cpp) that works on the
// same folder of tables through its own TVexConnection: started with
// posix_spawn, fed one line at a time, or a whole script at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vex::test {

class TSqlPeer {
 public:
  // Starts the peer on folder with the table format option (dfdBaseIV ...)
  // and extra connection options ("Name=Value"), in this process's
  // environment with the variables of environment ("NAME=value") added.
  TSqlPeer(const std::string& folder, const std::string& format,
           const std::vector<std::string>& options = {},
           const std::vector<std::string>& environment = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{VEX_DBF_SQL_PEER, folder, format};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    for (char** v = environ; *v != nullptr; ++v) {
      bool replaced = false;
      for (const std::string& added : variables)
        replaced = replaced || std::string(*v).rfind(added.substr(0, added.find('=') + 1), 0) == 0;
      if (!replaced) envp.push_back(*v);
    }
    envp.push_back(nullptr);
    const int failed =
        posix_spawn(&FPid, VEX_DBF_SQL_PEER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
      close(in[1]);
      close(out[0]);
      throw std::runtime_error("cannot start " VEX_DBF_SQL_PEER);
    }
    FIn = fdopen(in[1], "w");
    FOut = fdopen(out[0], "r");
  }
  ~TSqlPeer() { Finish(); }
  TSqlPeer(const TSqlPeer&) = delete;
  TSqlPeer& operator=(const TSqlPeer&) = delete;

  // Sends one line and waits for its answer: the rows of a query ("row: ..."
  // each), then "ok" or "error: ...". The last entry is the verdict.
  std::vector<std::string> Send(const std::string& line) {
    Post(line);
    std::vector<std::string> answer;
    for (;;) {
      std::string text = ReadLine();
      answer.push_back(text);
      if (text.rfind("row: ", 0) != 0) return answer;
    }
  }
  // The verdict of one line: "ok" or "error: ...".
  std::string Run(const std::string& line) { return Send(line).back(); }

  // Sends one line without waiting; Verdict reads its answer later.
  void Post(const std::string& line) {
    std::fputs((line + "\n").c_str(), FIn);
    std::fflush(FIn);
  }
  // The verdict of the line posted last (rows skipped); empty when the
  // peer ended without one.
  std::string Verdict() {
    for (;;) {
      std::string text = ReadLine();
      if (text.rfind("row: ", 0) != 0) return text;
    }
  }

  // Ends the peer at once, as kill -9 does.
  void Kill() {
    if (FPid > 0) kill(FPid, SIGKILL);
  }

  // Sends every line at once (the peer runs them without waiting for us) and
  // collects the answers after the input ends: one verdict per line, rows
  // left out.
  std::vector<std::string> RunScript(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fputs((line + "\n").c_str(), FIn);
    CloseInput();
    std::vector<std::string> verdicts;
    for (;;) {
      std::string text = ReadLine();
      if (text.empty()) break;
      if (text.rfind("row: ", 0) != 0) verdicts.push_back(text);
    }
    return verdicts;
  }

  // Ends the input, waits for the peer; its exit status (-1: killed).
  int Finish() {
    CloseInput();
    if (FOut) {
      std::fclose(FOut);
      FOut = nullptr;
    }
    if (FPid > 0) {
      int status = 0;
      waitpid(FPid, &status, 0);
      FPid = 0;
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return FStatus;
  }

 private:
  void CloseInput() {
    if (FIn) {
      std::fclose(FIn);
      FIn = nullptr;
    }
  }
  // One answer line without its end; empty at the end of the output.
  std::string ReadLine() {
    std::string text;
    for (int c; (c = std::fgetc(FOut)) != EOF && c != '\n';) text += char(c);
    return text;
  }

  pid_t FPid = 0;
  FILE* FIn = nullptr;
  FILE* FOut = nullptr;
  int FStatus = -1;
};

}  // namespace vex::test
