// A library the image-list tests load and unload at run time, and the crash
// tests load after enabling the reporter and crash in.
extern "C" int zelvo_crash_test_plugin_answer() { return 42; }

extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void zelvo_crash_test_plugin_store(
    volatile int* where) {
  *where = 42;
  asm volatile("");
}
