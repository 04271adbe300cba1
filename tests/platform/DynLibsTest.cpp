/*
 * Tests the layer that lets code load shared objects under Windows library names. A name is first
 * mapped to candidate files, the loader tries them, and the handle then serves symbol lookups
 * until it is freed, either by the free functions or by the TDynLib holder. A small test library
 * with a call counter shows whether a library was really unloaded: a count that starts again at 1
 * means a fresh copy, so the tests here have to release their handles.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "DynLibs.h"
#include "TempDir.h"

namespace vex {
namespace {

// The mapping puts the folder of the running program first, so the test program has to run from
// this bin folder, whose parent is fixed at compile time.
const std::string kExeFolder = std::string(VEX_BINARY_DIR) + "/bin";

using TAdd = int (*)(int, int);
using TNextCount = int (*)();

TEST(DynLibs, MapsWindowsNamesToSharedObjects) {
  using Names = std::vector<std::string>;
  // Folder and .dll ending are dropped, letters become lower case, and "lib" and ".so" are added:
  // "c:\\bin\\kvelta01.dll" ends as libkvelta01.so, first beside the program and then as a bare
  // name for the system search. ODBC and SQLite map to versioned files. A name that already has
  // .so keeps its form, an absolute path is the sole candidate, and an empty name has none.
  const struct {
    const char* name;
    Names expected;
  } cases[] = {
      {"kvelta01.dll", {kExeFolder + "/libkvelta01.so", "libkvelta01.so"}},
      {"KVELTA01.DLL", {kExeFolder + "/libkvelta01.so", "libkvelta01.so"}},
      {"kvelta01", {kExeFolder + "/libkvelta01.so", "libkvelta01.so"}},
      {"c:\\bin\\kvelta01.dll", {kExeFolder + "/libkvelta01.so", "libkvelta01.so"}},
      {"odbc32.dll", {kExeFolder + "/libodbc.so.2", "libodbc.so.2"}},
      {"SQLite3.dll", {kExeFolder + "/libsqlite3.so.0", "libsqlite3.so.0"}},
      {"libz.so.1", {kExeFolder + "/libz.so.1", "libz.so.1"}},
      {"/opt/x/libx.so", {"/opt/x/libx.so"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibraryCandidates(c.name), c.expected);
  }
}

TEST(DynLibs, FindsALibraryBesideTheExecutable) {
  // Not on the system search path: only the folder rule can find it.
  void* direct = dlopen("libvextestlib.so", RTLD_NOW);
  // Closes the probe before the assertion can leave the test, so that a library found this way
  // does not stay loaded.
  if (direct) dlclose(direct);
  ASSERT_EQ(direct, nullptr);

  HMODULE module = LoadLibrary("VexTestLib.DLL");
  ASSERT_NE(module, nullptr) << DynLibError();
  // The compiler cannot check this cast: the type has to match the signature of the exported
  // function.
  auto add = reinterpret_cast<TAdd>(GetProcAddress(module, "VexTestAdd"));
  ASSERT_NE(add, nullptr) << DynLibError();
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(DynLibs, FreeingTheLastHandleUnloads) {
  HMODULE module = LoadLibrary("vextestlib.dll");
  ASSERT_NE(module, nullptr) << DynLibError();
  auto next = reinterpret_cast<TNextCount>(GetProcAddress(module, "VexTestNextCount"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(next(), 2);
  ASSERT_TRUE(FreeLibrary(module));

  module = LoadLibrary("vextestlib.dll");
  ASSERT_NE(module, nullptr);
  // The symbol has to be looked up again, as the earlier pointer belongs to the copy that was
  // unloaded.
  next = reinterpret_cast<TNextCount>(GetProcAddress(module, "VexTestNextCount"));
  EXPECT_EQ(next(), 1);  // fresh copy: the first one was unloaded
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(DynLibs, LoadsTheSystemEngineAndDriverManager) {
  TDynLib sqlite("sqlite3.dll");
  ASSERT_TRUE(sqlite.Loaded()) << sqlite.ErrorText();
  auto version = sqlite.Function<const char* (*)()>("sqlite3_libversion");
  ASSERT_NE(version, nullptr) << sqlite.ErrorText();
  // The sqlite3 command is built on the same library.
  std::string command = test::RunCommand("sqlite3 --version");
  // The command prints its version first and more details after a blank, so only the part before
  // the blank is compared.
  EXPECT_EQ(command.substr(0, command.find(' ')), version());

  TDynLib odbc("odbc32.dll");
  ASSERT_TRUE(odbc.Loaded()) << odbc.ErrorText();
  EXPECT_NE(odbc.Symbol("SQLAllocHandle"), nullptr) << odbc.ErrorText();
}

TEST(DynLibs, ReportsMissingLibrariesAndSymbols) {
  EXPECT_EQ(LoadLibrary("nosuchlib.dll"), nullptr);
  // The error names the mapped file, which shows what was searched for, not just the name passed
  // in.
  EXPECT_NE(DynLibError().find("libnosuchlib.so"), std::string::npos) << DynLibError();
  EXPECT_EQ(LoadLibrary(""), nullptr);
  EXPECT_FALSE(DynLibError().empty());

  test::TTempDir dir;
  // The file exists but is no library, so this reaches the loader's own failure and not the one
  // for a missing file.
  test::WriteFileBytes(dir.File("libbroken.so"), "not a shared object");
  EXPECT_EQ(LoadLibrary(dir.File("libbroken.so")), nullptr);
  EXPECT_NE(DynLibError().find(dir.File("libbroken.so")), std::string::npos) << DynLibError();

  TDynLib lib("vextestlib.dll");
  ASSERT_TRUE(lib.Loaded()) << lib.ErrorText();
  EXPECT_EQ(lib.Symbol("NoSuchSymbol"), nullptr);
  EXPECT_NE(lib.ErrorText().find("NoSuchSymbol"), std::string::npos) << lib.ErrorText();
  // The free function reports through DynLibError, whereas the holder keeps its message in
  // ErrorText.
  EXPECT_EQ(GetProcAddress(lib.Handle(), "NoSuchSymbol"), nullptr);
  EXPECT_NE(DynLibError().find("NoSuchSymbol"), std::string::npos);
  EXPECT_NE(lib.Symbol("VexTestAdd"), nullptr);  // a later success clears the text
  EXPECT_EQ(lib.ErrorText(), "");

  TDynLib missing("nosuchlib.dll");
  EXPECT_FALSE(missing.Loaded());
  EXPECT_NE(missing.ErrorText().find("libnosuchlib.so"), std::string::npos);
  // Asking an empty holder for a symbol yields null.
  EXPECT_EQ(missing.Symbol("VexTestAdd"), nullptr);
}

TEST(DynLibs, HolderFreesUnlessKeptLoaded) {
  // Declared outside the block so that the handle outlives the holder.
  HMODULE kept;
  {
    TDynLib lib("vextestlib.dll");
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Function<TNextCount>("VexTestNextCount")(), 1);
    EXPECT_TRUE(lib.Close());
    EXPECT_TRUE(lib.Close());  // twice is fine
    EXPECT_FALSE(lib.Loaded());
    ASSERT_TRUE(lib.Load("vextestlib.dll"));
    EXPECT_EQ(lib.Function<TNextCount>("VexTestNextCount")(), 1);  // the close unloaded it
    TDynLib moved = std::move(lib);
    EXPECT_FALSE(lib.Loaded());
    // The count goes on to 2, so the move handed over the loaded library and did not load it anew.
    EXPECT_EQ(moved.Function<TNextCount>("VexTestNextCount")(), 2);
    // Gives the handle to the caller; the holder is empty afterwards and its destructor frees
    // nothing.
    kept = moved.KeepLoaded();
    EXPECT_FALSE(moved.Loaded());
  }
  // Still loaded, with its state, after the holder died.
  auto next = reinterpret_cast<TNextCount>(GetProcAddress(kept, "VexTestNextCount"));
  ASSERT_NE(next, nullptr);
  // The third call on the same copy, after 1 and 2 inside the block. From here the caller has to
  // free the handle.
  EXPECT_EQ(next(), 3);
  EXPECT_TRUE(FreeLibrary(kept));
}

}  // namespace
}  // namespace vex
