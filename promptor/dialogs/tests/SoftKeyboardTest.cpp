// SoftKeyboardTest.cpp - key layout from an injected generator, Caps Lock,
// function keys and forwarded physical keys.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "DialogTestSupport.h"
#include "NKLBSoftKeyboard.h"

namespace {

// Always draws `value` modulo the pool size.
NKLBSoftKeyboard::RandomDraw Constant(int value)
{
    // The lambda copies the value because the keyboard calls it after this function has returned.
    // The modulo keeps the index inside a shrinking pool: 3 stays 3 down to a bound of 4, then
    // gives 0, 1 and 0 for bounds 3, 2 and 1.
    return [value](int bound) { return value % bound; };
}

QLabel* Key(NKLBSoftKeyboard& kb, const char* name)
{
    // The keys are found by object name. An unknown name gives null, and the callers use the
    // result unchecked, so the names must match the keyboard's own.
    return kb.findChild<QLabel*>(QLatin1String(name));
}

// The string is taken by value, so sorting leaves the caller's layout untouched.
QString Sorted(QString s)
{
    std::sort(s.begin(), s.end());
    return s;
}

TEST(SoftKeyboard, FixedDrawsGiveTheDrawAndRemoveLayout)
{
    // Draw 3 of each pool: 3,4,5,6,7,8,9 then pools {0,1,2}, {1,2}, {1}.
    NKLBSoftKeyboard kb(nullptr, Constant(3));
    EXPECT_EQ(kb.digitKeyTexts(), "3456789021");
    EXPECT_EQ(kb.letterKeyTexts(), "abcdefghijklmnopqrstuvwxyz");
    QTest::mouseClick(Key(kb, "label_capslock"), Qt::LeftButton);
    // Capitals follow the same draws as the digits: D to Z come first, then index 0 of {A,B,C}
    // gives A, index 1 of {B,C} gives C, and B is left. Lower case stays alphabetical.
    EXPECT_EQ(kb.letterKeyTexts(), "DEFGHIJKLMNOPQRSTUVWXYZACB");
    SaveScreenshot(&kb, "softkeyboard_caps");

    // Drawing the last index each time empties the pool from its end, which reverses the digits.
    NKLBSoftKeyboard last(nullptr, [](int bound) { return bound - 1; });
    EXPECT_EQ(last.digitKeyTexts(), "9876543210");
    SaveScreenshot(&last, "softkeyboard");
}

// Without an injected generator the order can't be predicted, so the test compares sorted texts.
// The capital layout is then kept in a variable to show that switching Caps Lock off and on again
// does not shuffle anew.
TEST(SoftKeyboard, SystemShuffleIsAPermutationAndCapsLockKeepsIt)
{
    NKLBSoftKeyboard kb;
    EXPECT_EQ(Sorted(kb.digitKeyTexts()), "0123456789");
    EXPECT_EQ(kb.letterKeyTexts(), "abcdefghijklmnopqrstuvwxyz");
    QTest::mouseClick(Key(kb, "label_capslock"), Qt::LeftButton);
    const QString upper = kb.letterKeyTexts();
    EXPECT_EQ(Sorted(upper), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QTest::mouseClick(Key(kb, "label_capslock"), Qt::LeftButton);
    EXPECT_EQ(kb.letterKeyTexts(), "abcdefghijklmnopqrstuvwxyz");
    QTest::mouseClick(Key(kb, "label_capslock"), Qt::LeftButton);
    EXPECT_EQ(kb.letterKeyTexts(), upper);
}

TEST(SoftKeyboard, KeysSendSignals)
{
    // Draw 0 takes the first digit left in the pool, so the digits stand in order and key 7
    // carries a 7.
    NKLBSoftKeyboard kb(nullptr, Constant(0));
    // The window must be shown here, or the check after the close key would pass without the key
    // doing anything.
    kb.show();
    QSignalSpy chars(&kb, &NKLBSoftKeyboard::input_char);
    QSignalSpy backspace(&kb, &NKLBSoftKeyboard::input_backspace);
    QSignalSpy clear(&kb, &NKLBSoftKeyboard::input_clear);
    QSignalSpy ok(&kb, &NKLBSoftKeyboard::input_OK);

    QTest::mouseClick(Key(kb, "label_number_7"), Qt::LeftButton);
    QTest::mouseClick(Key(kb, "label_char_q"), Qt::RightButton);  // right click: nothing
    // A double click is a press and a double-click event: the key is entered twice.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick}) {
        QMouseEvent event(type, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Key(kb, "label_char_q"), &event);
    }
    QTest::mouseClick(Key(kb, "label_backspace"), Qt::LeftButton);
    QTest::mouseClick(Key(kb, "label_clear"), Qt::LeftButton);
    QTest::mouseClick(Key(kb, "label_OK"), Qt::LeftButton);
    // This stops the test on a wrong count, because the lines below index the recorded signals.
    // The three are one 7 and two q.
    ASSERT_EQ(chars.count(), 3);
    EXPECT_EQ(chars.at(0).at(0).value<QChar>(), QChar('7'));
    EXPECT_EQ(chars.at(1).at(0).value<QChar>(), QChar('q'));
    EXPECT_EQ(chars.at(2).at(0).value<QChar>(), QChar('q'));
    EXPECT_EQ(backspace.count(), 1);
    EXPECT_EQ(clear.count(), 1);
    EXPECT_EQ(ok.count(), 1);

    QTest::mouseClick(Key(kb, "label_close"), Qt::LeftButton);
    EXPECT_FALSE(kb.isVisible());
    // The total is still 3 + 1 + 1 + 1, so the close key hides the window without sending any of
    // the four signals.
    EXPECT_EQ(chars.count() + backspace.count() + clear.count() + ok.count(), 6);
}

TEST(SoftKeyboard, PhysicalKeysAreForwardedAndCapsLockToggles)
{
    NKLBSoftKeyboard kb(nullptr, Constant(0));
    int forwarded = 0;
    QObject::connect(&kb, &NKLBSoftKeyboard::keyboardevent, [&](QKeyEvent*) { ++forwarded; });
    QTest::keyClick(&kb, Qt::Key_CapsLock);
    EXPECT_TRUE(kb.capsLock());
    EXPECT_EQ(kb.letterKeyTexts().left(3), "ABC");
    QTest::keyClick(&kb, Qt::Key_5);
    // Two clicks deliver two presses and two releases, but only two events are forwarded. Caps
    // Lock is acted on by the keyboard itself as well.
    EXPECT_EQ(forwarded, 2);
}

}  // namespace
