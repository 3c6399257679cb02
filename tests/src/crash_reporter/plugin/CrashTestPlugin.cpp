// A library the image-list tests load and unload at run time.
extern "C" int zelvo_crash_test_plugin_answer() { return 42; }
