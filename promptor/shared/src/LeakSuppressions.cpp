// Sanitizer builds only: Qt's offscreen platform keeps its screen objects
// until the process ends, which LeakSanitizer would report at every exit of
// the program under test. The suppression is scoped to that library.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}
#endif
