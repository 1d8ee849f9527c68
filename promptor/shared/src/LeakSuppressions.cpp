// Sanitizer builds only: Qt's offscreen platform keeps its screen objects
// until the process ends, which LeakSanitizer would report at every exit of
// the program under test; on an X display the platform's D-Bus connection
// (libdbus) keeps one buffer until exit the same way. The suppressions are
// scoped to those libraries.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libdbus-1.so\n";
}
#endif
