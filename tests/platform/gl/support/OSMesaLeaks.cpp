// OSMesa keeps a little of every context it made (its dispatch and the
// framebuffer it bound) after the context is destroyed; that is not a leak
// of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\nleak:libfontconfig.so\n"; }
