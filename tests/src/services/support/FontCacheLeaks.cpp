// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
