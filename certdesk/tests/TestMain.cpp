// TestMain.cpp - runs a test program of the certificate tool inside one
// QApplication (offscreen unless the environment names another platform).
#include <QApplication>

#include <gtest/gtest.h>

#include "CertdeskResources.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    InitCertdeskResources();
    return RUN_ALL_TESTS();
}
