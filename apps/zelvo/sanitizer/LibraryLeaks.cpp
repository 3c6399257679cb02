// Fontconfig's cache and the desktop-bus connection the window system opens
// live until the process ends and are never freed; those are not our leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
