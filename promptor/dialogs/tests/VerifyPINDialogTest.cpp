// VerifyPINDialogTest.cpp - typing, the length warning, the answer buffer,
// cancel by button and by the window manager, and dragging with the keyboard.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "NKLBSoftKeyboard.h"
#include "VerifyPINDialog.h"

namespace {

// A VerifyPINDialog is driven here through its input methods, key events, on-screen keys and mouse
// drags, and the outcome is read from a FakeHost. Characters go into the dialog, the filled boxes
// are counted by Dots, and confirming or cancelling leaves a status, a report count and a buffer
// in the host. The host's length limits are set before the dialog that should use them is built.
// Type enters characters directly, while Press sends a real key event with its own text.
int Dots(VerifyPINDialog& dlg)
{
    int dots = 0;
    for (int i = 1; i <= VerifyPINDialog::kBoxes; ++i) {
        // A box counts as filled when its label holds a picture. The labels are numbered from 1,
        // and each must exist because the result is used unchecked.
        if (!dlg.findChild<QLabel*>(QStringLiteral("label_pin%1").arg(i))->pixmap(Qt::ReturnByValue).isNull()) ++dots;
    }
    return dots;
}

// A key press with the text the keyboard produced, as the window system sends it.
void Press(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
}

// Characters go straight to the input method, past key handling. Each byte becomes one character,
// so the text should be plain ASCII.
void Type(VerifyPINDialog& dlg, const char* text)
{
    for (const char* p = text; *p; ++p) dlg.receiveInput(QChar(*p));
}

TEST(VerifyPINDialog, SixBoxesAtMostWhateverTheMaximum)
{
    // A maximum below and one above the number of boxes give the same result: of the seven
    // characters typed, the g is dropped.
    for (int maxLen : {4, 8}) {
        FakeHost host;
        host.maxLen = maxLen;
        VerifyPINDialog dlg(&host);
        Type(dlg, "abcdefg");
        EXPECT_EQ(dlg.typedLength(), 6);
        EXPECT_EQ(Dots(dlg), 6);
        dlg.receiveBackspace();
        EXPECT_EQ(Dots(dlg), 5);
        // Only one round saves the picture, so the second does not overwrite it.
        if (maxLen == 4) SaveScreenshot(&dlg, "verifypin_5_typed");
        dlg.receiveClear();
        EXPECT_EQ(Dots(dlg), 0);
        dlg.receiveBackspace();  // on an empty PIN: nothing
        EXPECT_EQ(dlg.typedLength(), 0);
    }
}

TEST(VerifyPINDialog, ShortPinIsWarnedAndKept)
{
    FakeHost host;
    VerifyPINDialog dlg(&host);
    dlg.show();
    Type(dlg, "12345");
    // The answerer must exist before the click, because the warning is modal and comes up while
    // the click is still being handled.
    ModalAnswerer answer(QStringLiteral("verifypin_length_warning"));
    dlg.findChild<QPushButton*>(QStringLiteral("pushButton_OK"))->click();
    ASSERT_EQ(answer.texts.size(), 1);
    EXPECT_EQ(answer.texts[0], "Length is not 6");
    // A PIN that is too short is not reported to the host, and the five characters stay for the
    // user to complete.
    EXPECT_EQ(host.pinReports, 0);
    EXPECT_EQ(dlg.typedLength(), 5);
}

TEST(VerifyPINDialog, OkHandsOverTheBufferAndWipesThePin)
{
    FakeHost host;
    VerifyPINDialog dlg(&host);
    dlg.show();
    SaveScreenshot(&dlg, "verifypin");
    Type(dlg, "a1B2c3");
    QTest::keyClick(&dlg, Qt::Key_Return);
    ASSERT_EQ(host.pinStatus, 1);
    // The buffer holds two PINs, each behind a four-byte length with the low byte first. Here that
    // is 6, the six characters, then a length of 0 for the unused second PIN: 4 + 6 + 4 = 14
    // bytes.
    const std::vector<unsigned char> expected{6, 0, 0, 0, 'a', '1', 'B', '2', 'c', '3', 0, 0, 0, 0};
    EXPECT_EQ(host.pinBuffer, expected);
    EXPECT_EQ(dlg.typedLength(), 0);
    EXPECT_EQ(Dots(dlg), 0);
}

TEST(VerifyPINDialog, MinimumZeroAcceptsAnEmptyPin)
{
    FakeHost host;
    host.minLen = 0;
    VerifyPINDialog dlg(&host);
    dlg.on_pushButton_OK_clicked();
    EXPECT_EQ(host.pinStatus, 1);
    // Two zero lengths and no characters make eight zero bytes, and the status is still 1 for
    // confirmed.
    EXPECT_EQ(host.pinBuffer, std::vector<unsigned char>(8, 0));
}

TEST(VerifyPINDialog, PhysicalKeys)
{
    FakeHost host;
    VerifyPINDialog dlg(&host);
    dlg.show();
    Press(&dlg, Qt::Key_A, "A", Qt::ShiftModifier);
    Press(&dlg, Qt::Key_A, "a");
    Press(&dlg, Qt::Key_4, "4");
    Press(&dlg, Qt::Key_NumberSign, "#");  // not a digit or letter key
    Press(&dlg, Qt::Key_Enter, "\r", Qt::KeypadModifier);
    EXPECT_EQ(dlg.typedLength(), 3);
    // Enter on the keypad neither types a character nor reports the PIN, unlike Return further
    // down.
    EXPECT_EQ(host.pinReports, 0);
    QTest::keyClick(&dlg, Qt::Key_Backspace);
    EXPECT_EQ(dlg.typedLength(), 2);
    // The lower minimum is set before the second dialog is built, so that two characters are
    // enough for Return to confirm.
    host.minLen = 2;
    VerifyPINDialog dlg2(&host);
    Press(&dlg2, Qt::Key_A, "A", Qt::ShiftModifier);
    Press(&dlg2, Qt::Key_A, "a");
    Press(&dlg2, Qt::Key_Return, "\r");
    // Both presses carry the same key code, so the letter case can only come from the text or the
    // modifier of the event.
    EXPECT_EQ(host.pin1(), "Aa");
}

TEST(VerifyPINDialog, OnScreenKeysTypeAndConfirm)
{
    FakeHost host;
    host.minLen = 3;
    VerifyPINDialog dlg(&host);
    NKLBSoftKeyboard* kb = dlg.softKeyboard();
    // The dialog makes its own keyboard with no fixed draws, so the expected PIN is collected from
    // the key labels as they are clicked.
    QString clicked;
    for (const char* name : {"label_number_4", "label_char_k", "label_number_9", "label_number_1"}) {
        QLabel* key = kb->findChild<QLabel*>(QLatin1String(name));
        clicked += key->text();
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QTest::mouseClick(kb->findChild<QLabel*>(QStringLiteral("label_backspace")), Qt::LeftButton);
    EXPECT_EQ(Dots(dlg), 3);
    QTest::mouseClick(kb->findChild<QLabel*>(QStringLiteral("label_OK")), Qt::LeftButton);
    ASSERT_EQ(host.pinStatus, 1);
    // Four keys were clicked and backspace took the last one away, which leaves the first three.
    EXPECT_EQ(host.pin1(), clicked.left(3));
    EXPECT_EQ(host.pin2(), "");
}

TEST(VerifyPINDialog, CloseButtonAndWindowManagerCloseCancel)
{
    FakeHost host;
    {
        VerifyPINDialog dlg(&host);
        dlg.show();
        Type(dlg, "123");
        dlg.findChild<QToolButton*>(QStringLiteral("toolButton_close"))->click();
        // Cancelling reports status 0 with an empty buffer, not one with zero lengths, and wipes
        // the typed characters.
        EXPECT_EQ(host.pinStatus, 0);
        EXPECT_TRUE(host.pinBuffer.empty());
        EXPECT_EQ(dlg.typedLength(), 0);
    }
    // The first dialog left status 0 behind. Without this reset the checks below could pass on the
    // old values.
    host.pinStatus = -1;
    host.pinReports = 0;
    VerifyPINDialog dlg(&host);
    dlg.show();
    Type(dlg, "123");
    dlg.close();
    EXPECT_EQ(host.pinStatus, 0);
    EXPECT_EQ(host.pinReports, 1);
}

TEST(VerifyPINDialog, DragKeepsTheKeyboardOnScreen)
{
    FakeHost host;
    VerifyPINDialog dlg(&host);
    dlg.show();
    dlg.on_pushButton_softkeyboard_clicked();
    NKLBSoftKeyboard* kb = dlg.softKeyboard();
    ASSERT_TRUE(kb->isVisible());
    const QRect avail = QApplication::primaryScreen()->availableGeometry();
    // The keyboard is centred under the dialog and sticks out by this much on each side. With a
    // keyboard of 600 and a dialog of 400 it is 100.
    const int half = (kb->width() - dlg.width()) / 2;

    // The press grabs the dialog 10 pixels in from its corner, and the move then places the corner
    // at the global position less those 10. The local position in the move is (0, 0) and plays no
    // part in the result.
    auto drag = [&](QPoint global) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(dlg.pos() + QPoint(10, 10)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(global), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&dlg, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(global), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &release);
    };
    drag(QPoint(-1000, -1000));
    // The target would be (-1010, -1010). The dialog stops at x = half, which puts the keyboard's
    // left edge at 0.
    EXPECT_EQ(dlg.pos(), QPoint(half, 0));
    drag(QPoint(5000, 5000));
    // At the right the overhang is kept free as well: on a screen 1920 wide, with the sizes above,
    // x is 1920 - 400 - 100 = 1420. Below, the keyboard's height and a gap of 10 are kept free.
    // Only width and height of the area are used, so the values hold for an area that starts at
    // (0, 0).
    EXPECT_EQ(dlg.x(), avail.width() - dlg.width() - half);
    EXPECT_EQ(dlg.y(), avail.height() - (kb->height() + 10) - dlg.height());
    EXPECT_EQ(kb->pos(), QPoint(dlg.x() + (dlg.width() - kb->width()) / 2, dlg.y() + dlg.height() + 10));

    dlg.on_pushButton_softkeyboard_clicked();  // hidden: no limits
    drag(QPoint(-1000, -1000));
    EXPECT_EQ(dlg.pos(), QPoint(-1010, -1010));
}

}  // namespace
