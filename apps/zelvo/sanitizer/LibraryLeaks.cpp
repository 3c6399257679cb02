// Fontconfig's cache, the desktop-bus connection the window system opens and
// what OSMesa keeps of every GL context live until the process ends and are
// never freed; nor is the JACK library's metadata database, whose clients
// are left to the process's exit once their server may be gone (closing them
// then could touch what the library already freed). Those are not our leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libOSMesa.so\nleak:libdb-5.3.so\n";
}

// What was suppressed is not the program's to report: its standard error
// holds its own lines only.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
