// fake_log.cpp - a logging library that exports LogA only, counting calls.
extern "C" {
__attribute__((visibility("default"))) int g_fakeLogALines = 0;

__attribute__((visibility("default"))) void LogA(const char*, unsigned long, unsigned long, const char*, ...)
{
    ++g_fakeLogALines;
}
}
