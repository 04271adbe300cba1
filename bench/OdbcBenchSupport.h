// What the ODBC benchmarks share: the loader component a program derives,
// and the PostgreSQL server of scripts/pg-test-server.sh that a benchmark
// starts for itself, with the driver manager pointed at its data sources.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DALoader.h"
#include "DBAccess.h"
#include "Vex.h"

namespace vex::bench {

// The loader component of the ODBC provider: its provider loader is the
// connection's (README, "Loading rows").
class TBenchLoader : public TDALoader {
  VEX_CLASS(TBenchLoader, TDALoader)

 public:
  using TDALoader::TDALoader;
  TCRLoaderClass GetLoaderClass() override {
    return TDBAccessUtils::GetIConnection(UsedConnection())->GetLoaderClass();
  }
  TFieldTypeMapClass GetFieldTypeMapClass() override {
    return static_cast<TVexConnection*>(UsedConnection())->Provider()->GetFieldTypeMapClass();
  }
};

// A server of the benchmark's own, started by the test script, stopped when
// this goes. The script is the source tree's the build was made of: the
// compiler's name of a source file may be relative to the build folder
// (ccache's base folder makes it so).
class TTestServer {
 public:
  // name: the benchmark's, for its messages and its state file. Ends the
  // benchmark when the server does not start.
  explicit TTestServer(const std::string& name)
      : FName(name), FState("/tmp/vex-" + name + "." + std::to_string(getpid()) + ".state") {
    if (std::system(("bash " + Script() + " start " + FState).c_str()) != 0) {
      std::fprintf(stderr, "%s: the PostgreSQL server did not start\n", FName.c_str());
      std::exit(1);
    }
    if (FILE* f = std::fopen(FState.c_str(), "r")) {
      char line[512] = {0};
      if (std::fgets(line, sizeof(line), f)) FDir = line;
      std::fclose(f);
    }
    while (!FDir.empty() && FDir.back() == '\n') FDir.pop_back();
    setenv("ODBCSYSINI", FDir.c_str(), 1);
    setenv("ODBCINI", (FDir + "/odbc.ini").c_str(), 1);
  }
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;
  ~TTestServer() {
    if (std::system(("bash " + Script() + " stop " + FState).c_str()) != 0)
      std::fprintf(stderr, "%s: the server did not stop\n", FName.c_str());
  }

  // The server's folder: its socket, and room for the benchmark's files.
  const std::string& Dir() const { return FDir; }

 private:
  static std::string Script() { return std::string(VEX_SOURCE_DIR) + "/scripts/pg-test-server.sh"; }

  std::string FName;
  std::string FState;
  std::string FDir;
};

}  // namespace vex::bench
