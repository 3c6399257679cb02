// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit, nor does the desktop-bus connection a
// window opens, and OSMesa keeps a little of every GL context it made; none
// is a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libOSMesa.so\n";
}
