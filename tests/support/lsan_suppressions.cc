// Leaks LeakSanitizer reports in third-party libraries only. Fontconfig keeps the patterns
// and font sets Pango asks it for in caches of its own until the process ends (nothing calls
// FcFini); seen in every process that opens a GTK window. Compiled into each test that
// links zv_test_support; scripts/lsan_suppressions.txt holds the same for the programs the
// tests start.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZV_ASAN)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\n"; }
#endif
