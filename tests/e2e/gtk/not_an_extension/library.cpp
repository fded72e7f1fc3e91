// A small shared library that is no page extension: it loads, but has no
// webkit_web_extension_initialize for the engine to call. The tests put it
// where an install's page extension belongs.
extern "C" __attribute__((visibility("default"))) int corvane_not_an_extension() { return 1; }
