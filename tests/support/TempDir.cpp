/*
 * Gives tests a scratch folder, whole-file reads and writes, and a way to run programs and collect
 * what they print. RunScript joins these: the script goes into a fresh folder, the command runs on
 * it, and the folder goes away on return.
 */
#include "TempDir.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vex::test {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vex-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int rc = pclose(pipe);
  // A shell ended by a signal has no exit code and gives -1; exit 3 gives 3.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> RunScript(const std::string& program, const std::string& script,
                                   const std::string& fileName) {
  TTempDir dir;
  WriteFileBytes(dir.File(fileName), script);
  int status = -1;
  std::string out = RunCommand(program + " " + dir.File(fileName), &status);
  // EXPECT_EQ records the failure and goes on, so the caller still gets the lines printed.
  EXPECT_EQ(status, 0) << program << " failed on:\n" << script;
  return SplitLines(out);
}

std::vector<std::string> RunPython(const std::string& script) {
  return RunScript(DebianPython(), script, "oracle.py");
}

}  // namespace vex::test
