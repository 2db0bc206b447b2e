// Linked into every test: leaks that LeakSanitizer must not report.
extern "C" const char* __lsan_default_suppressions() {
  // The Firebird client keeps character-set converters and big-number state
  // for the life of the process and never frees them.
  return "leak:libfbclient.so\nleak:libtommath.so\n";
}
