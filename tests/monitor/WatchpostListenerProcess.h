// The Python stand-in of the monitoring application
// (tests/support/WatchpostListener.py) as a child process, and a small JSON
// reader for the lines it prints. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vex::test {

// A parsed JSON value (what the listener prints: objects, arrays, strings,
// integers, booleans).
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object };
  // Null is also what a missing key yields, so absent and null look the same to a caller. Use
  // Has() where the difference matters.
  Kind kind = Null;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool Has(const std::string& key) const { return kind == Object && fields.count(key) != 0; }
  // A missing key gives one shared empty value instead of an exception, so chained reads work on
  // any line: Int() is then 0 and Str() is empty. Looking up a key in a value that is not an
  // object ends the same way.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  // Unlike a missing key, an index past the end throws std::out_of_range, so tests check Size()
  // first.
  const Json& operator[](size_t index) const { return items.at(index); }
  int64_t Int() const { return number; }
  const std::string& Str() const { return text; }
  // Counts array elements only; for an object or a string it is 0.
  size_t Size() const { return items.size(); }

  // Accepts exactly one value per line. The position is passed by reference through the helpers,
  // and each leaves it just after what it consumed, so anything but blanks left over is an error.
  static Json Parse(const std::string& line) {
    size_t pos = 0;
    Json value = ParseValue(line, pos);
    SkipBlanks(line, pos);
    if (pos != line.size()) throw std::runtime_error("JSON: trailing text in " + line);
    return value;
  }

 private:
  static void SkipBlanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  }
  static void Expect(const std::string& s, size_t& pos, char c) {
    SkipBlanks(s, pos);
    if (pos >= s.size() || s[pos] != c) throw std::runtime_error("JSON: expected " + s);
    ++pos;
  }
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // For example U+0436 (0x436) gives 0xC0 | 0x10 = 0xD0 and 0x80 | 0x36 = 0xB6, the two bytes
      // of the letter "ж".
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Reads four hex digits without moving the position; the callers advance it themselves.
  static uint32_t Hex4(const std::string& s, size_t pos) {
    if (pos + 4 > s.size()) throw std::runtime_error("JSON: short escape");
    return static_cast<uint32_t>(std::stoul(s.substr(pos, 4), nullptr, 16));
  }
  static std::string ParseString(const std::string& s, size_t& pos) {
    Expect(s, pos, '"');
    std::string out;
    while (pos < s.size() && s[pos] != '"') {
      char c = s[pos++];
      if (c != '\\') {
        // Bytes outside escapes are copied as they are, so UTF-8 that the listener prints
        // unescaped passes through unchanged.
        out += c;
        continue;
      }
      // at() throws when the line ends right after a backslash.
      c = s.at(pos++);
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t cp = Hex4(s, pos);
          pos += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(pos, 2, "\\u") == 0) {
            const uint32_t low = Hex4(s, pos + 2);
            pos += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          // The quote, the backslash and the slash stand for themselves after a backslash.
          out += c;
      }
    }
    // The loop also stops at the end of the line; this call then throws for a string that was not
    // closed.
    Expect(s, pos, '"');
    return out;
  }
  // The first character decides the kind, and objects and arrays call back into this function for
  // their members. Blanks are skipped before a value, so callers need not do it.
  static Json ParseValue(const std::string& s, size_t& pos) {
    SkipBlanks(s, pos);
    if (pos >= s.size()) throw std::runtime_error("JSON: unexpected end");
    Json v;
    const char c = s[pos];
    if (c == '{') {
      v.kind = Object;
      ++pos;
      SkipBlanks(s, pos);
      // An empty object must leave here, because the loop demands a key. At the end of the text
      // s[pos] reads as a null character, so a cut-off line goes on into the loop and throws
      // there.
      if (s[pos] == '}') return ++pos, v;
      for (;;) {
        std::string key = ParseString(s, pos);
        Expect(s, pos, ':');
        // When a key occurs twice, the later value replaces the earlier one.
        v.fields[key] = ParseValue(s, pos);
        SkipBlanks(s, pos);
        if (s.at(pos) == ',') {
          ++pos;
          continue;
        }
        Expect(s, pos, '}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = Array;
      ++pos;
      SkipBlanks(s, pos);
      if (s[pos] == ']') return ++pos, v;
      for (;;) {
        v.items.push_back(ParseValue(s, pos));
        SkipBlanks(s, pos);
        if (s.at(pos) == ',') {
          ++pos;
          continue;
        }
        Expect(s, pos, ']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = String;
      v.text = ParseString(s, pos);
      return v;
    }
    if (s.compare(pos, 4, "true") == 0) {
      v.kind = Bool;
      v.boolean = true;
      pos += 4;
      return v;
    }
    if (s.compare(pos, 5, "false") == 0) {
      v.kind = Bool;
      pos += 5;
      return v;
    }
    // A null needs only the position moved, since a fresh value is already of kind Null.
    if (s.compare(pos, 4, "null") == 0) {
      pos += 4;
      return v;
    }
    // Whatever is left must be an integer. stoll reports how many characters it used and throws
    // when there are no digits; a fraction would leave its point behind and fail in the caller.
    v.kind = Number;
    size_t used = 0;
    v.number = std::stoll(s.substr(pos), &used);
    pos += used;
    return v;
  }
};

// The listener as a child process: started by the constructor (which waits
// for its port), stopped by the destructor (its stdin closed, then killed
// when it has not ended within 5 s).
class WatchpostListenerProcess {
 public:
  explicit WatchpostListenerProcess(const std::vector<std::string>& options = {}) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original descriptors out of the child, which gets just the copies
    // made on 0 and 1. If the child inherited the write end of its own stdin, closing ours in the
    // destructor would not give it an end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"/usr/bin/python3",
                                     VEX_SOURCE_DIR "/tests/support/WatchpostListener.py"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With out[1] still open here, reading the output would
    // not report its end after the child exits.
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    FStdout = out[0];
    if (rc != 0) throw std::runtime_error("cannot start python3");
    // The first line names the port the listener was given or chose. It has a longer limit than
    // other lines because the interpreter must start first. It is kept in Lines() too, where it
    // has no "type".
    std::optional<Json> first = NextLine(10000);
    if (!first || !first->Has("listening")) throw std::runtime_error("listener did not start");
    FPort = static_cast<int>((*first)["listening"].Int());
  }

  ~WatchpostListenerProcess() {
    close(FStdin);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid returns 0 while the child still runs and collects it once it has ended. After a kill
    // the second call waits without a limit, so no zombie process stays behind.
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(FStdout);
  }

  // The object owns a process and two descriptors; a copy would close and wait for them twice.
  WatchpostListenerProcess(const WatchpostListenerProcess&) = delete;
  WatchpostListenerProcess& operator=(const WatchpostListenerProcess&) = delete;

  int Port() const { return FPort; }

  // The next line printed, or nothing when none comes within the time.
  std::optional<Json> NextLine(int timeoutMs = 5000) {
    // The deadline is fixed once, so output that trickles in without a line end does not extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Lines already received are handed out before the clock is looked at, so a timeout of 0
      // still returns one. A single read may bring several lines; the rest wait in FPending.
      const size_t end = FPending.find('\n');
      if (end != std::string::npos) {
        std::string line = FPending.substr(0, end);
        FPending.erase(0, end + 1);
        Json value = Json::Parse(line);
        FLines.push_back(value);
        return value;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd pfd{FStdout, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the remaining time decides.
      if (poll(&pfd, 1, static_cast<int>(left)) != 1) continue;
      char buffer[65536];
      const ssize_t n = read(FStdout, buffer, sizeof buffer);
      // End of output means the child has closed it, so the call returns at once instead of
      // waiting for the deadline.
      if (n <= 0) return std::nullopt;
      FPending.append(buffer, static_cast<size_t>(n));
    }
  }

  // The next decoded message other than a probe (connection events and
  // probes are skipped but kept in Lines()).
  std::optional<Json> NextMessage(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // All skipped lines share one deadline. When it has passed, the time is held at 0, and
      // NextLine then returns only what is already buffered.
      std::optional<Json> line = NextLine(static_cast<int>(std::max<int64_t>(left, 0)));
      if (!line) return std::nullopt;
      // Has() must come first: a connection event has no "type" and would read as 0, which is also
      // not 6.
      if (line->Has("type") && (*line)["type"].Int() != 6) return line;
    }
  }

  // Every line read so far, in order.
  const std::vector<Json>& Lines() const { return FLines; }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
  int FStdout = -1;
  int FPort = 0;
  // Bytes read but not yet returned, possibly ending in the middle of a line.
  std::string FPending;
  std::vector<Json> FLines;
};

}  // namespace vex::test
