// Leaks that fontconfig, D-Bus and Qt keep until exit (never our own code),
// as listed in tests/lsan.supp. The CTest environment does not reach this
// executable's LeakSanitizer yet (only the first ENVIRONMENT entry of the
// test registration survives), so the list is also compiled in here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus\nleak:libQt6\n";
}
