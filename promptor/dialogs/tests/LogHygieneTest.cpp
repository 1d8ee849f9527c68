// LogHygieneTest.cpp - nothing typed into a PIN dialog, on the physical or the
// on-screen keyboard, no key code but Escape's and no free text of a client
// reaches the log or standard error.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "DialogTestSupport.h"
#include "MessageDialog.h"
#include "NKLBSoftKeyboard.h"
#include "PINDialog.h"
#include "VerifyPINDialog.h"
#include "WaitingDialog.h"

namespace {

// Runs the dialogs with known secrets and searches what they log. The fixture installs Collect as
// Qt's message handler, which stores each line here and passes it on to the previous handler;
// CapturedStderr redirects the real standard error into a temporary file for the on-screen
// keyboard test. Each test also checks that input arrived or that something was logged, since an
// empty log would pass without proving anything.
QStringList g_lines;
// The handler that was active before the test; set only while a fixture is running.
QtMessageHandler g_default = nullptr;

// Collects every line, and hands it on to the default handler, which writes
// standard error.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    g_lines << msg;
    if (g_default) g_default(type, context, msg);
}

// Standard error, redirected into a file for the life of the object.
class CapturedStderr {
public:
    CapturedStderr() : m_file(std::tmpfile()), m_saved(dup(STDERR_FILENO))
    {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor is
        // switched.
        std::fflush(stderr);
        if (m_file) dup2(fileno(m_file), STDERR_FILENO);
    }
    ~CapturedStderr()
    {
        Restore();
        if (m_file) std::fclose(m_file);
    }
    // Everything written so far; standard error is back where it was.
    QString Text()
    {
        // Restoring first also flushes the last output into the file, so the read below misses
        // nothing.
        Restore();
        QByteArray bytes;
        if (m_file) {
            // The redirected descriptor shares its file position with m_file, so after the writes
            // it stands at the end.
            std::rewind(m_file);
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof(chunk), m_file)) > 0) bytes.append(chunk, static_cast<int>(n));
        }
        return QString::fromLocal8Bit(bytes);
    }

private:
    void Restore()
    {
        // Makes a second call harmless: Text() restores early, and the destructor calls this
        // again.
        if (m_saved < 0) return;
        // Must come before dup2, or buffered text would go to the real standard error instead of
        // the file.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    FILE* m_file;
    int m_saved;
};

class LogHygiene : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        m_previous = qInstallMessageHandler(Collect);
        g_default = m_previous;
    }
    void TearDown() override
    {
        // Collect is uninstalled before its forwarding target is cleared.
        qInstallMessageHandler(m_previous);
        g_default = nullptr;
    }

    // True when no collected line holds `secret`.
    static bool Clean(const QString& secret)
    {
        for (const QString& line : g_lines)
            if (line.contains(secret)) return false;
        return true;
    }

    QtMessageHandler m_previous = nullptr;
};

// Sends the events straight to the widget, so neither focus nor an active window is needed. Key
// and text are given separately, as a real key event carries both.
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
        // Qt's codes for letter keys are those of the capitals, so "q" is sent as the key of "Q"
        // with the text "q".
        for (QChar c : QStringLiteral("q7w3e9")) Press(&dlg, c.toUpper().unicode(), QString(c));
        Press(&dlg, Qt::Key_Return, "\r");
        // Proves that the PIN really went through the dialog; otherwise a log without it would
        // mean nothing.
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
    // The three-character beginnings catch a log of partly typed input, where the full PIN might
    // never appear.
    for (const char* secret : {"q7w3e9", "k4m8p2", "Z5x1c8", "q7w", "k4m", "Z5x"}) EXPECT_TRUE(Clean(secret)) << secret;
}

// Letters clicked on the on-screen keyboard: with Caps Lock off the letter keys
// stand in alphabetical order, so a key's name would give its letter away.
TEST_F(LogHygiene, OnScreenKeysStayAnonymous)
{
    CapturedStderr captured;
    FakeHost host;
    const QString pin = QStringLiteral("qwerty");
    auto click = [](NKLBSoftKeyboard* kb, const QString& letters) {
        for (QChar c : letters) {
            QLabel* key = kb->findChild<QLabel*>(QStringLiteral("label_char_") + c);
            // An ASSERT inside a lambda leaves only the lambda; the check of the received PIN
            // further down catches keys that were not clicked.
            ASSERT_NE(key, nullptr);
            ASSERT_EQ(key->text(), QString(c));
            QTest::mouseClick(key, Qt::LeftButton);
        }
    };
    {
        VerifyPINDialog dlg(&host);
        dlg.show();
        dlg.on_pushButton_softkeyboard_clicked();
        click(dlg.softKeyboard(), pin);
        QTest::mouseClick(dlg.softKeyboard()->findChild<QLabel*>(QStringLiteral("label_OK")), Qt::LeftButton);
        ASSERT_EQ(host.pin1(), pin);
    }
    {
        PINDialog dlg(PINDialog::KeyBoardSimple, true, 1, &host);
        dlg.show();
        // Focus takes effect only in the active window, and the on-screen keyboard types into the
        // focused field.
        QApplication::setActiveWindow(&dlg);
        dlg.findChild<QLineEdit*>(QStringLiteral("lineEdit_oldPin"))->setFocus();
        QApplication::processEvents();
        click(dlg.softKeyboard(), QStringLiteral("asdfgh"));
        dlg.findChild<QPushButton*>(QStringLiteral("pushButton_OK"))->click();
        ASSERT_EQ(host.pin1(), "asdfgh");
    }
    const QString stderrText = captured.Text();
    EXPECT_FALSE(g_lines.isEmpty());
    // Confirms that the redirection worked: this slot name is expected in the output, while the
    // names of the keys are not.
    EXPECT_TRUE(stderrText.contains("on_key_pressed")) << "standard error was not captured";
    for (const QString& secret : {QStringLiteral("label_char"), QStringLiteral("label_number"), pin,
                                  QStringLiteral("asdfgh")}) {
        EXPECT_TRUE(Clean(secret)) << secret.toStdString();
        EXPECT_FALSE(stderrText.contains(secret)) << secret.toStdString();
    }
}

TEST_F(LogHygiene, KeyCodesAndClientTextsStayOut)
{
    // Type 5 with "2=5" counts down from 5, so the log also holds lines with digits that have
    // nothing to do with keys.
    WaitingDialog wait("2=5", 5, "");
    Press(&wait, Qt::Key_7, "7");
    Press(&wait, Qt::Key_Escape, "\x1b");
    MessageDialog box("Title_Warning", QStringLiteral("code 918273"), MessageDialog::ClientMessage, nullptr);
    Press(&box, Qt::Key_8, "8");
    for (const char* code : {"Key_7", "Key_8"}) EXPECT_TRUE(Clean(code)) << code;
    int keyLines = 0;
    for (const QString& line : g_lines) {
        // Looks only at key event lines, and leaves out Escape's, which may name its key.
        if (!line.contains("keyEvent") || line.contains("Escape")) continue;
        ++keyLines;
        // Any digit counts as a leak, since a key code printed as a number, such as 55 for the 7
        // key, would not contain "Key_7".
        EXPECT_FALSE(line.contains(QRegularExpression("[0-9]"))) << line.toStdString();
    }
    // Without at least one key line the loop above would have checked nothing.
    EXPECT_GT(keyLines, 0);
    EXPECT_FALSE(Clean("Key_Escape"));  // Escape alone is named
    EXPECT_TRUE(Clean("918273"));
}

}  // namespace
