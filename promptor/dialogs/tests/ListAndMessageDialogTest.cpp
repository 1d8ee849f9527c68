// ListAndMessageDialogTest.cpp - the container list and the message box.
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "CertListDialog.h"
#include "DialogTestSupport.h"
#include "MessageDialog.h"

namespace {

// Checks the container list and the message box through their child widgets, found by object name,
// and through what a FakeHost records. The list tests follow a chosen position from the combo box
// to the host for OK, Cancel and window close. The message tests cover texts, buttons by type,
// wrapping, and the refusal to close without an answer.
QComboBox* Combo(CertListDialog& dlg) { return dlg.findChild<QComboBox*>(QStringLiteral("comboBox_certlist")); }

// Outer blank lines and spaces are dropped, but an inner empty line keeps its place, because the
// host is told a position: in "a\n\nc" the last name must stay at index 2.
TEST(CertListDialog, SplitsNamesKeepingInnerEmptyLines)
{
    EXPECT_EQ(CertListDialog::SplitNames("a\n\nc"), QStringList({"a", "", "c"}));
    EXPECT_EQ(CertListDialog::SplitNames("\n  first\nsecond \n\n"), QStringList({"first", "second"}));
    // An empty text still gives one entry, an empty one, and not an empty list.
    EXPECT_EQ(CertListDialog::SplitNames(""), QStringList({""}));
}

TEST(CertListDialog, OkCancelAndWindowCloseReportThePosition)
{
    FakeHost host;
    CertListDialog dlg("Container-A\n\nContainer-C", &host);
    dlg.show();
    // The empty middle name counts as an entry, which is why the last container is index 2 below.
    ASSERT_EQ(Combo(dlg)->count(), 3);
    EXPECT_EQ(Combo(dlg)->currentIndex(), 0);
    SaveScreenshot(&dlg, "certlist");
    Combo(dlg)->setCurrentIndex(2);
    dlg.findChild<QPushButton*>(QStringLiteral("pushButton_OK"))->click();
    EXPECT_EQ(host.listStatus, 1);
    EXPECT_EQ(host.listIndex, 2);

    FakeHost cancelHost;
    CertListDialog cancelled("x\ny", &cancelHost);
    Combo(cancelled)->setCurrentIndex(1);
    cancelled.findChild<QPushButton*>(QStringLiteral("pushButton_Cancel"))->click();
    // Cancel reports status 0 but still hands over the current position, so a host must look at
    // the status first.
    EXPECT_EQ(cancelHost.listStatus, 0);
    EXPECT_EQ(cancelHost.listIndex, 1);

    FakeHost closeHost;
    CertListDialog closed("x\ny", &closeHost);
    closed.show();
    closed.close();
    EXPECT_EQ(closeHost.listStatus, 0);
    EXPECT_EQ(closeHost.listIndex, 0);
    // Closing the window counts as a cancel and must be reported exactly once.
    EXPECT_EQ(closeHost.listReports, 1);
}

QPushButton* Button(MessageDialog& box, const char* name)
{
    return box.findChild<QPushButton*>(QLatin1String(name));
}

// A known key is replaced by its wording, for example "PIN_Change_Locked" by "Password is locked";
// a text that is no key passes through unchanged, and an empty one stays empty.
TEST(MessageDialog, KeysAreLookedUpAndOtherTextsShownAsTheyAre)
{
    MessageDialog box("Title_Warning", "PIN_Change_Locked", MessageDialog::ClientMessage, nullptr);
    EXPECT_EQ(box.windowTitle(), "Warning");
    EXPECT_EQ(box.messageText(), "Password is locked");
    MessageDialog plain("My title", "Some text", MessageDialog::ClientMessage, nullptr);
    EXPECT_EQ(plain.windowTitle(), "My title");
    EXPECT_EQ(plain.messageText(), "Some text");
    MessageDialog empty("", "", MessageDialog::PinFinish, nullptr);
    EXPECT_TRUE(empty.messageText().isEmpty());
    // The warning sign is promptor_shared's picture, registered with the dialogs'.
    const QLabel* image = box.findChild<QLabel*>(QStringLiteral("label_image"));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->pixmap(Qt::ReturnByValue).isNull());
}

// The text comes from a client, so tags must appear as typed characters and links must not open.
// Reading the message back has to give the same string, tags included.
TEST(MessageDialog, AClientsTextIsNeverMarkup)
{
    const QString text = QStringLiteral("<h1>Urgent</h1><a href=\"https://example.com\">renew here</a>");
    MessageDialog box("Title_Warning", text, MessageDialog::ClientMessage, nullptr);
    QLabel* label = box.findChild<QLabel*>(QStringLiteral("label_message"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->openExternalLinks());
    EXPECT_EQ(box.messageText(), text);
    SaveScreenshot(&box, "message_type14_markup_as_text");
}

// Each row gives the buttons that must be visible for one type and whether the label wraps. Types
// other than LocalWarning report to the host: 1 for Retry or OK, 0 for Cancel.
TEST(MessageDialog, ButtonsAndResultsByType)
{
    const struct {
        unsigned long type;
        bool retry, ok, cancel, wrap;
    } cases[] = {
        {MessageDialog::LocalWarning, false, true, false, false},
        {MessageDialog::PinRetry, true, false, false, false},
        {MessageDialog::PinFinish, false, true, false, false},
        {MessageDialog::ClientMessage, false, true, true, true},
    };
    for (const auto& c : cases) {
        FakeHost host;
        MessageDialog box("Title_Warning", "PIN_Change_Locked", c.type, &host);
        // isVisible is true only for children of a shown window, so the box has to be shown before
        // the buttons are checked.
        box.show();
        EXPECT_EQ(Button(box, "pushButton_Retry")->isVisible(), c.retry) << c.type;
        EXPECT_EQ(Button(box, "pushButton_OK")->isVisible(), c.ok) << c.type;
        EXPECT_EQ(Button(box, "pushButton_Cancel")->isVisible(), c.cancel) << c.type;
        EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("label_message"))->wordWrap(), c.wrap) << c.type;
        box.setInfo(QStringLiteral("UKey password error, There are 3 times remaining"));
        SaveScreenshot(&box, QStringLiteral("message_type%1").arg(c.type));
        Button(box, c.retry ? "pushButton_Retry" : "pushButton_OK")->click();
        if (c.type == MessageDialog::LocalWarning) {
            EXPECT_EQ(host.msgReports, 0);  // a PIN dialog's warning reports nothing
            EXPECT_EQ(box.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(host.msgStatus, 1) << c.type;
        }
        if (c.cancel) {
            // The same box is used again after OK. click() works whether or not the box is still
            // on screen, and the status must change from 1 to 0.
            Button(box, "pushButton_Cancel")->click();
            EXPECT_EQ(host.msgStatus, 0);
        }
    }
}

// PinFinish does not wrap a short text, as the table above shows. Here 12 times 19 characters make
// a line of 228, and wrapping must switch on to keep the box within the available screen width.
TEST(MessageDialog, ALineTooLongForTheScreenIsWrapped)
{
    MessageDialog box("Title_Warning", QStringLiteral("a rather long word ").repeated(12), MessageDialog::PinFinish,
                      nullptr);
    QLabel* label = box.findChild<QLabel*>(QStringLiteral("label_message"));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(box.width(), QApplication::primaryScreen()->availableGeometry().width());
    SaveScreenshot(&box, "message_type6_long");
}

// Neither Escape nor a close request is an answer: the box stays up and the host hears nothing.
TEST(MessageDialog, EscapeAndWindowCloseLeaveItOpen)
{
    FakeHost host;
    MessageDialog box("Title_Warning", "text", MessageDialog::ClientMessage, &host);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    box.close();
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(host.msgReports, 0);
}

}  // namespace
