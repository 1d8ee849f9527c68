// PINDialogTest.cpp - the PIN entry dialog: layouts by type, the input filter,
// the strength display, every refusal on OK, and what each type hands over.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "NKLBSoftKeyboard.h"
#include "PINDialog.h"

namespace {

// Drives the PIN dialog as a user would and compares its widgets and the FakeHost record with
// tables of cases by type. PressOk fills the three fields, presses OK and collects the warnings
// that appear; an empty list means that the PINs were accepted. Further tests cover closing, the
// character filter, pasting, the strength display and the on-screen keyboard. Unless a test
// changes it, the host asks for exactly 6 characters and has 572613 as its default PIN.
QLineEdit* Field(PINDialog& dlg, const char* name)
{
    return dlg.findChild<QLineEdit*>(QLatin1String(name));
}

// Finds a child of a given widget class; a wrong name or class gives a null pointer, which the
// tests use without checking.
template <class W = QWidget>
W* Child(PINDialog& dlg, const char* name)
{
    return dlg.findChild<W*>(QLatin1String(name));
}

// Presses OK with the three fields filled; returns the texts of the warnings.
QStringList PressOk(PINDialog& dlg, const char* oldPin, const char* newPin, const char* confirmPin,
                    const QString& screenshot = QString())
{
    // All three fields are set for every type, including those that the type hides.
    Field(dlg, "lineEdit_oldPin")->setText(oldPin);
    Field(dlg, "lineEdit_newPin")->setText(newPin);
    Field(dlg, "lineEdit_confirmPin")->setText(confirmPin);
    // Has to exist before the click, which does not return while a warning is open; the answerer's
    // timer presses OK inside that wait.
    ModalAnswerer answer(screenshot);
    Child<QPushButton>(dlg, "pushButton_OK")->click();
    return answer.texts;
}

// Types 1 and 4 ask only for an existing password, 5 and 6 only for a new one, and 2 and 3 for
// both. Button position and window height follow from that, for example 110 and 155 for a single
// field.
TEST(PINDialog, LayoutByType)
{
    const struct {
        unsigned long type;
        const char* title;
        bool oldShown, newShown;
        int okY, height;
        const char* shot;
    } cases[] = {
        {1, "Verify UKey so password", true, false, 110, 155, "pindialog_type1_verify_so"},
        {2, "Change UKey password", true, true, 240, 290, "pindialog_type2_change"},
        {3, "Change UKey so password", true, true, 240, 290, "pindialog_type3_change_so"},
        {4, "Unblock UKey password", true, false, 110, 155, "pindialog_type4_unblock"},
        {5, "Set UKey password", false, true, 205, 255, "pindialog_type5_set"},
        {6, "ReSet UKey password", false, true, 205, 255, "pindialog_type6_reset"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        PINDialog dlg(PINDialog::KeyBoardSimple, true, c.type, &host);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), c.title);
        EXPECT_EQ(Child<QLabel>(dlg, "label_windowtitle")->text(), c.title);
        // isHidden tells whether the field itself was hidden, whatever the state of the window
        // around it.
        EXPECT_EQ(!Field(dlg, "lineEdit_oldPin")->isHidden(), c.oldShown) << c.type;
        EXPECT_EQ(!Field(dlg, "lineEdit_newPin")->isHidden(), c.newShown) << c.type;
        EXPECT_EQ(!Field(dlg, "lineEdit_confirmPin")->isHidden(), c.newShown) << c.type;
        EXPECT_EQ(!Child<QLabel>(dlg, "label_strength_title")->isHidden(), c.newShown) << c.type;
        EXPECT_EQ(Child<QPushButton>(dlg, "pushButton_OK")->y(), c.okY) << c.type;
        EXPECT_EQ(dlg.height(), c.height) << c.type;
        if (c.type == 5) {
            EXPECT_EQ(Child<QLabel>(dlg, "label_newPin")->text(), "New password to set:");
        }
        if (c.type == 1) {
            EXPECT_EQ(Child<QLabel>(dlg, "label_oldPin")->text(), "Old Password:");
        }
        Field(dlg, c.oldShown ? "lineEdit_oldPin" : "lineEdit_newPin")->setText("a1b2C3");
        SaveScreenshot(&dlg, c.shot);
    }
}

// Each case must end in one warning, no report to the host and an open dialog. Length and default
// PIN refusals leave the new fields filled, while the later ones empty them.
TEST(PINDialog, RefusalsOnOk)
{
    // A new PIN with a constant step between characters is too simple, and digits wrap at 10:
    // "567890" goes from 9 to 0, and "135791" adds 2 each time, with 9 + 2 giving 1. "aaaaaa" has
    // step 0 and "fedcba" step -1.
    const struct {
        unsigned long type;
        const char *oldPin, *newPin, *confirmPin, *warning;
        bool newCleared;
    } cases[] = {
        {2, "12345", "a1b2c3", "a1b2c3", "Old Password Length is not 6", false},
        {2, "123790", "12345", "12345", "New Password Length is not 6", false},
        {2, "123790", "572613", "572613", "Default Password Is Forbidden", false},
        {2, "123790", "aaaaaa", "aaaaaa", "New Password is too simple", true},
        {2, "123790", "fedcba", "fedcba", "New Password is too simple", true},
        {2, "123790", "abcdef", "abcdef", "New Password is too simple", true},
        {2, "123790", "567890", "567890", "New Password is too simple", true},
        {2, "123790", "098765", "098765", "New Password is too simple", true},
        {2, "123790", "135791", "135791", "New Password is too simple", true},
        {2, "123790", "a1b2c3", "a1b2c4", "Password doesn't match", true},
        {3, "a1b2c3", "a1b2c3", "a1b2c3", "The old and new passwords can not be same", true},
        {6, "", "a1b2c3", "a1b2c", "Password doesn't match", true},
    };
    for (const auto& c : cases) {
        FakeHost host;
        PINDialog dlg(PINDialog::KeyBoardFull, true, c.type, &host);
        dlg.show();
        const QStringList warnings =
            PressOk(dlg, c.oldPin, c.newPin, c.confirmPin,
                    c.type == 2 && QString(c.newPin) == "aaaaaa" ? QStringLiteral("pindialog_too_simple_warning")
                                                                   : QString());
        // Exactly one warning: the first failed check ends the attempt. Stopping here also
        // protects the access to warnings[0].
        ASSERT_EQ(warnings.size(), 1) << c.newPin;
        EXPECT_EQ(warnings[0], c.warning) << c.newPin;
        EXPECT_EQ(host.pinReports, 0) << c.newPin;
        EXPECT_EQ(Field(dlg, "lineEdit_newPin")->text().isEmpty(), c.newCleared) << c.newPin;
        EXPECT_EQ(Field(dlg, "lineEdit_confirmPin")->text().isEmpty(), c.newCleared) << c.newPin;
        EXPECT_TRUE(dlg.isVisible());
    }
}

// An existing password travels as PIN 1 and a new one as PIN 2, and the unused one stays empty.
// After the handover all three fields must be blank, so that no PIN remains in the widgets.
TEST(PINDialog, AcceptedPinsAreHandedOverAndWiped)
{
    // 572613 is fine as the old PIN, since the default is forbidden only as a new one. "A1b2c3"
    // may follow "a1b2c3" because the comparison respects case. "123790" passes as its steps are
    // uneven.
    const struct {
        unsigned long type;
        const char *oldPin, *newPin, *pin1, *pin2;
    } cases[] = {
        {1, "abc123", "", "abc123", ""},
        {4, "ABCDEF", "", "ABCDEF", ""},
        {2, "572613", "123790", "572613", "123790"},
        {3, "a1b2c3", "A1b2c3", "a1b2c3", "A1b2c3"},
        {5, "", "a1b2c3", "", "a1b2c3"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        PINDialog dlg(PINDialog::KeyBoardSimple, true, c.type, &host);
        dlg.show();
        // The new PIN also serves as its confirmation, so a mismatch cannot be the reason for a
        // warning.
        EXPECT_TRUE(PressOk(dlg, c.oldPin, c.newPin, c.newPin).isEmpty()) << c.type;
        ASSERT_EQ(host.pinStatus, 1) << c.type;
        EXPECT_EQ(host.pin1(), c.pin1);
        EXPECT_EQ(host.pin2(), c.pin2);
        for (const char* f : {"lineEdit_oldPin", "lineEdit_newPin", "lineEdit_confirmPin"})
            EXPECT_TRUE(Field(dlg, f)->text().isEmpty()) << f;
    }
}

// Only the dialog's own close button cancels: it reports status 0 and clears the typed PIN. A
// close request and Escape leave the window open and report nothing.
TEST(PINDialog, CloseButtonCancelsAndWindowManagerCloseDoesNothing)
{
    FakeHost host;
    PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
    dlg.show();
    Field(dlg, "lineEdit_oldPin")->setText("123456");
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(Field(dlg, "lineEdit_oldPin"), Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(host.pinReports, 0);
    Child<QToolButton>(dlg, "toolButton_close")->click();
    EXPECT_EQ(host.pinStatus, 0);
    EXPECT_TRUE(Field(dlg, "lineEdit_oldPin")->text().isEmpty());
}

TEST(PINDialog, InputFilterByKeyboardMode)
{
    // A text is cut at its first character outside a-z, A-Z and 0-9.
    FakeHost host;
    host.maxLen = 8;
    PINDialog simple(PINDialog::KeyBoardSimple, true, 2, &host);
    Field(simple, "lineEdit_oldPin")->setText("ab#cd");
    EXPECT_EQ(Field(simple, "lineEdit_oldPin")->text(), "ab");
    // Typed one by one, "#" is dropped alone and "c" still arrives, whereas setText above loses
    // everything from "#" on.
    QTest::keyClicks(Field(simple, "lineEdit_oldPin"), "#c");
    EXPECT_EQ(Field(simple, "lineEdit_oldPin")->text(), "abc");

    // The full keyboard mode admits other characters in the old password field only; the new and
    // confirm fields are still cut as in simple mode.
    PINDialog full(PINDialog::KeyBoardFull, true, 2, &host);
    QTest::keyClicks(Field(full, "lineEdit_oldPin"), "ab#cd");
    EXPECT_EQ(Field(full, "lineEdit_oldPin")->text(), "ab#cd");
    Field(full, "lineEdit_newPin")->setText("ab#cd");
    EXPECT_EQ(Field(full, "lineEdit_newPin")->text(), "ab");
    Field(full, "lineEdit_confirmPin")->setText("x-y");
    EXPECT_EQ(Field(full, "lineEdit_confirmPin")->text(), "x");
}

TEST(PINDialog, PasteIsSwallowed)
{
    FakeHost host;
    PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
    dlg.show();
    // The text has only allowed characters and the right length, so an empty field shows that the
    // paste itself was blocked, not that the filter removed it.
    QApplication::clipboard()->setText("123790");
    QLineEdit* field = Field(dlg, "lineEdit_newPin");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_TRUE(field->text().isEmpty());
}

// On X11 a middle click pastes the primary selection; the platform of the
// offscreen run has none, the run under xvfb does.
TEST(PINDialog, MiddleClickPastesNothing)
{
    if (!QApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "this platform has no selection to paste";
    FakeHost host;
    PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
    dlg.show();
    QApplication::clipboard()->setText("123790", QClipboard::Selection);
    // If the selection did not hold the text, the empty fields below would prove nothing.
    ASSERT_EQ(QApplication::clipboard()->text(QClipboard::Selection), "123790");
    for (const char* name : {"lineEdit_oldPin", "lineEdit_newPin", "lineEdit_confirmPin"}) {
        QLineEdit* field = Field(dlg, name);
        QTest::mouseClick(field, Qt::MiddleButton);
        EXPECT_TRUE(field->text().isEmpty()) << name;
    }
}

// Strength grows with the kinds of characters used: digits alone or one repeated letter are Low,
// small letters with digits Normal, and capitals added to both High.
TEST(PINDialog, StrengthDisplay)
{
    FakeHost host;
    PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
    dlg.show();
    QLineEdit* field = Field(dlg, "lineEdit_newPin");
    QLabel* word = Child<QLabel>(dlg, "label_strength");
    const struct {
        const char* pin;
        const char* word;
    } cases[] = {{"aaaaaa", "Low"}, {"123790", "Low"}, {"abc123", "Normal"}, {"abC123", "High"}, {"", ""}};
    for (const auto& c : cases) {
        field->setText(c.pin);
        EXPECT_TRUE(word->text().contains(c.word)) << c.pin << " " << word->text().toStdString();
        // Every string contains the empty one, so the check above cannot fail for the last case;
        // the label has to be tested for emptiness separately.
        if (!*c.pin) {
            EXPECT_TRUE(word->text().isEmpty());
        }
        if (QString(c.pin) == "abC123") SaveScreenshot(&dlg, "pindialog_strength_high");
    }
}

TEST(PINDialog, FocusShowsOnlyThatFieldsKeyboardButton)
{
    FakeHost host;
    PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
    dlg.show();
    // Without an active window the focus changes below would not reach the fields.
    QApplication::setActiveWindow(&dlg);
    // The old field gets the focus first, so the test also shows that its keyboard button and hint
    // disappear again when the focus moves on.
    Field(dlg, "lineEdit_oldPin")->setFocus();
    Field(dlg, "lineEdit_confirmPin")->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(Child<QPushButton>(dlg, "pushButton_softkeyboard3")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(dlg, "pushButton_softkeyboard1")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(dlg, "pushButton_softkeyboard2")->isVisible());
    EXPECT_EQ(Field(dlg, "lineEdit_confirmPin")->placeholderText(), "6 number or characters");
    EXPECT_TRUE(Field(dlg, "lineEdit_oldPin")->placeholderText().isEmpty());

    // The on-screen keyboard types into the focused field.
    NKLBSoftKeyboard* kb = dlg.softKeyboard();
    // The keyboard's signals are emitted directly: "7" and "x" are typed, backspace removes the
    // "x", and clear empties the field.
    emit kb->input_char(QChar('7'));
    emit kb->input_char(QChar('x'));
    emit kb->input_backspace();
    EXPECT_EQ(Field(dlg, "lineEdit_confirmPin")->text(), "7");
    emit kb->input_clear();
    EXPECT_TRUE(Field(dlg, "lineEdit_confirmPin")->text().isEmpty());
    Child<QPushButton>(dlg, "pushButton_softkeyboard3")->click();
    EXPECT_TRUE(kb->isVisible());
    // Centred under the dialog with a gap of 10 pixels. For a dialog 300 wide and a keyboard 200
    // wide, the keyboard would start 50 to the right of the dialog's left edge.
    EXPECT_EQ(kb->pos(), QPoint(dlg.x() + (dlg.width() - kb->width()) / 2, dlg.y() + dlg.height() + 10));
    SaveScreenshot(kb, "pindialog_softkeyboard");
}

}  // namespace
