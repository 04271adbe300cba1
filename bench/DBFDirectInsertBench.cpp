// Inserts through the DBF provider's Direct road against GDAL: 100,000 rows
// (N numeric, NAME char, V numeric with decimals) sent one INSERT statement
// each through TVexConnection.ExecSQL into a dBase III table, and the same
// rows written by ogr2ogr from a CSV file into a dBase table. Prints rows per
// second of both and the ratio (target: ExecSQL at least as fast as ogr2ogr).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Startup.h"
#include "Vex.h"

namespace {

constexpr int kRows = 100000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Row(int i, const char* separator, const char* quote) {
  return std::to_string(i) + separator + quote + "name " + std::to_string(i % 977) + quote +
         separator + std::to_string(i % 1000) + "." + std::to_string(i % 10);
}

double OursRowsPerSecond(const std::string& folder) {
  auto connection = vex::Construct<vex::TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("DBF");
  for (const char* line : {"Direct=True", "DBFFormat=dfdBaseIII", "IndexOnReading=ikNative"})
    connection->SpecificOptions().Add(line);
  connection->SetDatabase(folder);
  connection->Connect();
  connection->ExecSQL("CREATE TABLE ours (N numeric(10,0), NAME char(20), V numeric(10,1))");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRows; ++i)
    connection->ExecSQL("insert into ours values (" + Row(i, ", ", "'") + ")");
  const double seconds = Seconds(start);
  connection->Disconnect();
  return kRows / seconds;
}

double GdalRowsPerSecond(const std::string& folder) {
  const std::string csv = folder + "/peer.csv";
  FILE* f = std::fopen(csv.c_str(), "w");
  std::fprintf(f, "N,NAME,V\n");
  for (int i = 0; i < kRows; ++i) std::fprintf(f, "%s\n", Row(i, ",", "\"").c_str());
  std::fclose(f);
  const std::string command = "ogr2ogr -f \"ESRI Shapefile\" -oo AUTODETECT_TYPE=YES " + folder +
                              "/peer.dbf " + csv + " > /dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(start);
  return status == 0 ? kRows / seconds : 0;
}

}  // namespace

int main() {
  vex::StartupUnits();
  char folder[] = "/tmp/vex-dbf-insert-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const double ours = OursRowsPerSecond(folder);
  const double peer = GdalRowsPerSecond(folder);
  std::printf("Inserts of %d rows into a dBase table\n", kRows);
  std::printf("  ExecSQL through the Direct road %12.0f rows/s\n", ours);
  std::printf("  ogr2ogr from CSV                %12.0f rows/s\n", peer);
  std::printf("  ratio                           %12.2fx (target >= 1x)\n",
              peer > 0 ? ours / peer : 0.0);
  std::system(("rm -rf " + std::string(folder)).c_str());
  vex::ShutdownUnits();
  return 0;
}
