// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit, nor does the desktop-bus connection a
// window opens; those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
