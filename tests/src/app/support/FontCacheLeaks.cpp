// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit, and OSMesa keeps a little of every GL
// context it made; neither is a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libOSMesa.so\n";
}
