// WaitingDialogTest.cpp - the WaitShowInfo parser, the animation path, texts
// by type, the count-down driven tick by tick, and the cancel button.
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "WaitShowInfo.h"
#include "WaitingDialog.h"

namespace {

// A string of number=value pieces is parsed into a WaitShowInfo, and a WaitingDialog takes that
// string, a type and a directory to choose its texts, count-down and animation. The parser and the
// path rule are tested by themselves first, then the dialog through its labels, timer and buttons.
// The count-down is moved on by firing the timer's signal, so no test waits for real seconds.
// ParseCase holds one input with the fields expected from it.
struct ParseCase {
    const char* text;
    const char* animation;
    int timeout1, timeout2, block, timeout4, frequency;
};

TEST(WaitShowInfo, Parse)
{
    // Items 0 to 5 fill the fields in the order of ParseCase, and what is not given keeps its
    // default of 0, or 1000 for the two intervals. When an item comes twice the later one wins, so
    // 1=3|1=8 gives 8. Numbers outside the range, such as 9 and -1, are ignored. An interval of
    // 100 is accepted, while 99 falls back to 1000.
    const ParseCase cases[] = {
        {"", "", 0, 0, 1000, 0, 1000},
        {"1=5", "", 5, 0, 1000, 0, 1000},
        {"1=5|3=500", "", 5, 0, 500, 0, 1000},
        {"2=30|5=2000", "", 0, 30, 1000, 0, 2000},
        {"0=wait.gif|4=12", "wait.gif", 0, 0, 1000, 12, 1000},
        {"x=7", "7", 0, 0, 1000, 0, 1000},           // a name that is no number sets item 0
        {"1=a", "", 0, 0, 1000, 0, 1000},            // a value that is no number reads 0
        {"1=2=3|1|||2=4", "", 0, 4, 1000, 0, 1000},  // malformed pieces skipped one by one
        {"9=1|-1=3|1=3|1=8", "", 8, 0, 1000, 0, 1000},
        {"3=1|5=99", "", 0, 0, 1000, 0, 1000},  // tick intervals below the floor keep the default
        {"3=100|5=-5", "", 0, 0, 100, 0, 1000},
    };
    for (const auto& c : cases) {
        const WaitShowInfo info = WaitShowInfo::Parse(QString::fromUtf8(c.text));
        EXPECT_EQ(info.animationFile, c.animation) << c.text;
        EXPECT_EQ(info.timeout1, c.timeout1) << c.text;
        EXPECT_EQ(info.timeout2, c.timeout2) << c.text;
        EXPECT_EQ(info.block, c.block) << c.text;
        EXPECT_EQ(info.timeout4, c.timeout4) << c.text;
        EXPECT_EQ(info.frequency, c.frequency) << c.text;
    }
}

TEST(WaitShowInfo, AnimationStaysInTheLibraryDirectory)
{
    EXPECT_EQ(WaitAnimationPath("wait.gif", "/opt/lib/"), "/opt/lib/wait.gif");
    // The name is appended as it is, with no separator added, so the directory has to end in a
    // slash.
    EXPECT_EQ(WaitAnimationPath("wait.gif", "/opt/lib"), "/opt/libwait.gif");
    // An empty name, or one with a slash or two dots in a row, gives the built-in animation. This
    // also hits a..gif, which names no other directory.
    for (const char* name : {"", "../wait.gif", "..", "sub/wait.gif", "/etc/passwd", "a..gif"})
        EXPECT_EQ(WaitAnimationPath(name, "/opt/lib/"), kBuiltInWaitAnimation) << name;
}

QString Info(WaitingDialog& dlg)
{
    return dlg.findChild<QLabel*>(QStringLiteral("label_info"))->text();
}

TEST(WaitingDialog, CountDownTicksToZeroAndStays)
{
    WaitingDialog dlg("1=5", 2, "/nonexistent/");
    EXPECT_EQ(dlg.windowTitle(), "Verify user password");
    EXPECT_EQ(Info(dlg), "5 second(s)");  // the first value at once
    ASSERT_NE(dlg.countdownTimer(), nullptr);
    EXPECT_EQ(dlg.countdownTimer()->interval(), 1000);
    EXPECT_TRUE(dlg.countdownTimer()->isActive());
    SaveScreenshot(&dlg, "waiting_type2_countdown");
    for (const char* expected : {"4 second(s)", "3 second(s)", "2 second(s)", "1 second(s)", "0 second(s)"}) {
        // The timer is fetched anew for each tick because the dialog gives it up after the last
        // one, and a null here must stop the test before it is used.
        ASSERT_NE(dlg.countdownTimer(), nullptr);
        ASSERT_TRUE(QMetaObject::invokeMethod(dlg.countdownTimer(), "timeout"));  // one tick
        EXPECT_EQ(Info(dlg), expected);
    }
    EXPECT_EQ(dlg.countdownTimer(), nullptr);  // stopped and released after 0
    EXPECT_EQ(Info(dlg), "0 second(s)");

    WaitingDialog fast("1=5|3=500", 2, "");
    EXPECT_EQ(fast.countdownTimer()->interval(), 500);
    // The interval of 1 is refused by the parser, so this count-down runs at the default of 1000.
    WaitingDialog flood("1=100000|3=1", 2, "");
    EXPECT_EQ(flood.countdownTimer()->interval(), 1000);
}

TEST(WaitingDialog, TypesTextsAndButtons)
{
    // The type decides which items count. Types 1 and 5 take item 2 with the interval from item 5,
    // and type 6 takes item 4 at the default interval. Type 11 is unknown and starts no count-down
    // although item 1 is given.
    const struct {
        unsigned long type;
        const char* info;
        const char* title;
        const char* text;
        int interval;  // 0: no count-down
        bool instructions, cancel;
        const char* shot;
    } cases[] = {
        {0, "", "Generate Key Pair", "UKey is generating key pair, please waiting...", 0, false, false,
         "waiting_type0_generate"},
        {1, "2=9|5=300", "Transmit Signature Data", "9 second(s)", 300, true, false, "waiting_type1_transmit"},
        {5, "2=30|5=2000", "Trade Confirm", "30 second(s)", 2000, true, true, "waiting_type5_trade"},
        {6, "4=7", "You will restore UKey to default status", "7 second(s)", 1000, true, false, nullptr},
        {10, "", "You will set the user password", "Please press OK button on UKey", 0, true, false, nullptr},
        {11, "1=5", "Unknown Type", "unknown request 11", 0, true, false, "waiting_type11_unknown"},
    };
    for (const auto& c : cases) {
        WaitingDialog dlg(c.info, c.type, "/nonexistent/");
        // A child of a hidden window reports itself as not visible, so the dialog must be shown
        // before the visibility checks.
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), c.title) << c.type;
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("label_title"))->text(), c.title);
        EXPECT_EQ(Info(dlg), c.text) << c.type;
        // A dialog without a count-down has no timer at all, which is read as interval 0 to fit
        // the table.
        EXPECT_EQ(dlg.countdownTimer() ? dlg.countdownTimer()->interval() : 0, c.interval) << c.type;
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("label_2"))->isVisible(), c.instructions) << c.type;
        EXPECT_EQ(dlg.findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))->isVisible(), c.cancel);
        // The signature label shares the cancel column because it appears together with the
        // button, in this table only for type 5.
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("label_signinfo"))->isVisible(), c.cancel);
        EXPECT_EQ(dlg.animationPath(), kBuiltInWaitAnimation);
        if (c.shot) SaveScreenshot(&dlg, c.shot);
    }
}

TEST(WaitingDialog, BuiltInAnimationIsSizedAndRunning)
{
    WaitingDialog dlg("", 0, "");
    QLabel* gif = dlg.findChild<QLabel*>(QStringLiteral("label_gif"));
    ASSERT_NE(gif->movie(), nullptr);
    EXPECT_TRUE(gif->movie()->isValid());
    EXPECT_EQ(gif->minimumSize(), QSize(48, 48));

    // A missing file leaves the picture empty; the dialog shows all the same.
    WaitingDialog missing("0=missing.gif|1=3", 2, "/nonexistent/");
    // The name itself is acceptable, so the path is kept and not replaced by the built-in
    // animation. The label still gets a movie, but an invalid one.
    EXPECT_EQ(missing.animationPath(), "/nonexistent/missing.gif");
    missing.show();
    EXPECT_TRUE(missing.isVisible());
    EXPECT_FALSE(missing.findChild<QLabel*>(QStringLiteral("label_gif"))->movie()->isValid());
}

TEST(WaitingDialog, CancelSignalsButNothingClosesTheDialog)
{
    WaitingDialog dlg("2=30", 5, "/lib/");
    dlg.show();
    QSignalSpy closed(&dlg, &WaitingDialog::closedByUser);
    auto* cancel = dlg.findChild<QPushButton*>(QStringLiteral("pushButton_cancel"));
    cancel->click();
    cancel->click();
    // Each click sends the signal once more, and the button stays usable after the first.
    EXPECT_EQ(closed.count(), 2);
    EXPECT_TRUE(dlg.isVisible());
    // Escape and a close request, which normally end a dialog, leave this one open. Whoever
    // listens to the signal has to take it down, as the end of the scope does here.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
}

}  // namespace
