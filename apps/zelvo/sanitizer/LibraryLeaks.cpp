// Fontconfig's cache, the desktop-bus connection the window system opens and
// what OSMesa keeps of every GL context live until the process ends and are
// never freed; those are not our leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libOSMesa.so\n";
}
