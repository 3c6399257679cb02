// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit: not a leak of ours (the pickers'
// tables lay text out).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
