// TestMain.cpp - runs a test program of the certificate tool inside one
// QApplication (offscreen unless the environment names another platform).
#include <QApplication>

#include <gtest/gtest.h>

#ifdef CERTDESK_TEST_RESOURCES
#include "CertdeskResources.h"
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Mesa's GL driver leaks at unload, which LeakSanitizer would report.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
#ifdef CERTDESK_TEST_RESOURCES
    InitCertdeskResources();
#endif
    return RUN_ALL_TESTS();
}
