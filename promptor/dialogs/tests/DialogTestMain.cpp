// DialogTestMain.cpp - runs the dialog tests inside one QApplication (offscreen
// unless the environment names another platform).
#include <QApplication>

#include <gtest/gtest.h>

#include "PromptDialogs.h"

// Leaks inside system libraries, each scoped to its library: Qt's offscreen
// platform never frees its screen objects, and the X run leaves a D-Bus
// connection buffer. With the sanitizer build these are not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // On an X server the dialogs need no OpenGL: no GL driver is loaded.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Qt's default message handler writes standard error (not the journal)
    // even when it is no terminal: the log hygiene test reads it there.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    InitPromptDialogResources();
    return RUN_ALL_TESTS();
}
