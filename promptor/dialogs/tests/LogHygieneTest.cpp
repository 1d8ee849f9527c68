// LogHygieneTest.cpp - nothing typed into a PIN dialog, no key code but
// Escape's and no free text of a client reaches the log.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "MessageDialog.h"
#include "PINDialog.h"
#include "VerifyPINDialog.h"
#include "WaitingDialog.h"

namespace {

QStringList g_lines;

void Collect(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    g_lines << msg;
}

class LogHygiene : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        m_previous = qInstallMessageHandler(Collect);
    }
    void TearDown() override { qInstallMessageHandler(m_previous); }

    // True when no collected line holds `secret`.
    static bool Clean(const QString& secret)
    {
        for (const QString& line : g_lines)
            if (line.contains(secret)) return false;
        return true;
    }

    QtMessageHandler m_previous = nullptr;
};

void Press(QWidget* w, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

TEST_F(LogHygiene, TypedPinsNeverReachTheLog)
{
    FakeHost host;
    {
        VerifyPINDialog dlg(&host);
        dlg.show();
        for (QChar c : QStringLiteral("q7w3e9")) Press(&dlg, c.toUpper().unicode(), QString(c));
        Press(&dlg, Qt::Key_Return, "\r");
        ASSERT_EQ(host.pin1(), "q7w3e9");
    }
    {
        PINDialog dlg(PINDialog::KeyBoardSimple, true, 3, &host);
        dlg.show();
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("lineEdit_oldPin")), "k4m8p2");
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("lineEdit_newPin")), "Z5x1c8");
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("lineEdit_confirmPin")), "Z5x1c8");
        dlg.findChild<QPushButton*>(QStringLiteral("pushButton_OK"))->click();
        ASSERT_EQ(host.pin2(), "Z5x1c8");
    }
    EXPECT_FALSE(g_lines.isEmpty());
    for (const char* secret : {"q7w3e9", "k4m8p2", "Z5x1c8", "q7w", "k4m", "Z5x"}) EXPECT_TRUE(Clean(secret)) << secret;
}

TEST_F(LogHygiene, KeyCodesAndClientTextsStayOut)
{
    WaitingDialog wait("2=5", 5, "");
    Press(&wait, Qt::Key_7, "7");
    Press(&wait, Qt::Key_Escape, "\x1b");
    MessageDialog box("Title_Warning", QStringLiteral("code 918273"), MessageDialog::ClientMessage, nullptr);
    Press(&box, Qt::Key_8, "8");
    for (const char* code : {"Key_7", "Key_8"}) EXPECT_TRUE(Clean(code)) << code;
    int keyLines = 0;
    for (const QString& line : g_lines) {
        if (!line.contains("keyEvent") || line.contains("Escape")) continue;
        ++keyLines;
        EXPECT_FALSE(line.contains(QRegularExpression("[0-9]"))) << line.toStdString();
    }
    EXPECT_GT(keyLines, 0);
    EXPECT_FALSE(Clean("Key_Escape"));  // Escape alone is named
    EXPECT_TRUE(Clean("918273"));
}

}  // namespace
