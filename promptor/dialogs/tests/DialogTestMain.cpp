// DialogTestMain.cpp - runs the dialog tests inside one QApplication (offscreen
// unless the environment names another platform).
#include <QApplication>

#include <gtest/gtest.h>

#include "PromptDialogs.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    InitPromptDialogResources();
    return RUN_ALL_TESTS();
}
