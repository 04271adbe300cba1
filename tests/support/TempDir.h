// TTempDir: a fresh temporary folder for one test, removed with its contents
// when the object dies. Path() ends without a slash.
#pragma once

#include <string>
#include <vector>

namespace vex::test {

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Writes bytes to a file (creating or truncating it); throws on failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Reads a whole file; throws on failure.
std::string ReadFileBytes(const std::string& path);
// Runs a shell command, returns its standard output; `status` gets the exit code.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Debian's own python3 (never one earlier on PATH).
inline const char* DebianPython() { return "/usr/bin/python3"; }
// The lines of a text (without their line ends).
std::vector<std::string> SplitLines(const std::string& text);
// Writes `script` to a temporary file named `fileName`, runs
// "<program> <file>" and returns the lines it printed; a non-zero exit
// status is a test failure.
std::vector<std::string> RunScript(const std::string& program, const std::string& script,
                                   const std::string& fileName);
// RunScript with Debian's python3.
std::vector<std::string> RunPython(const std::string& script);

}  // namespace vex::test
