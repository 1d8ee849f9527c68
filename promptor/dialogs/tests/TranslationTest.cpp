// TranslationTest.cpp - one text per context from each catalogue, and the
// dialogs drawn in Chinese for a look at the screenshots.
#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include "CertListDialog.h"
#include "DialogTestSupport.h"
#include "MessageDialog.h"
#include "NKLBSoftKeyboard.h"
#include "PINDialog.h"
#include "VerifyPINDialog.h"
#include "WaitingDialog.h"

namespace {

// Each test here runs once per Chinese catalogue, with the locale name as the parameter. The
// Catalogue fixture loads the matching file from the resources, and one test looks up the kTexts
// rows directly in the translator. The other installs the translator in the application, builds
// each dialog in turn and saves a picture named after the locale. Loading alone changes no dialog;
// only the installed translator does, and it has to be in place before a dialog is built.
struct Expected {
    const char* context;
    const char* source;
    const char* zhCN;
    const char* zhTW;
};

// Context and source together are the lookup key and must match the catalogue to the letter,
// including the leading blank in the FIFO_Service row. A key that is not found gives an empty
// string and fails the comparison. The %1 stays in the text, as nothing is filled in here.
const Expected kTexts[] = {
    {"PINDialog", "Change UKey password", "修改UKey密码", "修改UKey密碼"},
    {"VerifyPINDialog", "Length is not %1", "密码长度错误，请输入%1位用户密码", "密碼長度錯誤，請輸入%1位用戶密碼"},
    {"NKLBSoftKeyboard", "Delete", "删除", "刪除"},
    {"WaitingDialog", "Trade Confirm", "交易确认", "交易確認"},
    {"CertListDialog", "OK", "确认", "確認"},
    {"MessageDialog", "Retry", "重试", "重試"},
    {"FIFO_Service", " Failed, UKey Password Is Locked", "失败，密码已锁定", "失敗，密碼已鎖定"},
};

class Catalogue : public ::testing::TestWithParam<const char*> {
protected:
    // The parameter becomes the resource name, so zh_CN loads :/zh_CN.qm. A failed load is fatal
    // and the test body is then not run.
    void SetUp() override { ASSERT_TRUE(m_translator.load(QStringLiteral(":/%1.qm").arg(GetParam()))); }
    // Removing runs after both tests, and does nothing for a translator that was not installed.
    void TearDown() override { QCoreApplication::removeTranslator(&m_translator); }
    QTranslator m_translator;
};

TEST_P(Catalogue, OneTextPerContext)
{
    const bool cn = QString(GetParam()) == "zh_CN";
    for (const Expected& e : kTexts)
        EXPECT_EQ(m_translator.translate(e.context, e.source), QString::fromUtf8(cn ? e.zhCN : e.zhTW))
            << e.context << ": " << e.source;
}

TEST_P(Catalogue, DialogsInChinese)
{
    QCoreApplication::installTranslator(&m_translator);
    const QString locale = GetParam();
    // The host is declared outside the inner blocks, so it outlives each dialog that gets its
    // address.
    FakeHost host;
    {
        PINDialog dlg(PINDialog::KeyBoardSimple, true, 2, &host);
        EXPECT_EQ(dlg.windowTitle(), m_translator.translate("PINDialog", "Change UKey password"));
        SaveScreenshot(&dlg, "pindialog_type2_" + locale);
    }
    {
        VerifyPINDialog dlg(&host);
        SaveScreenshot(&dlg, "verifypin_" + locale);
    }
    {
        NKLBSoftKeyboard kb(nullptr);
        SaveScreenshot(&kb, "softkeyboard_" + locale);
    }
    {
        WaitingDialog dlg("2=30", 5, "");
        SaveScreenshot(&dlg, "waiting_type5_" + locale);
    }
    {
        CertListDialog dlg("Container-A\nContainer-B", &host);
        SaveScreenshot(&dlg, "certlist_" + locale);
    }
    {
        // The dialog is given keys, not texts: Title_Warning leads to the source text Warning,
        // which the catalogue then translates.
        MessageDialog box("Title_Warning", "InitDev_Tip", MessageDialog::ClientMessage, &host);
        EXPECT_EQ(box.windowTitle(), m_translator.translate("MessageDialog", "Warning"));
        SaveScreenshot(&box, "message_type14_" + locale);
    }
    QCoreApplication::removeTranslator(&m_translator);
}

INSTANTIATE_TEST_SUITE_P(Locales, Catalogue, ::testing::Values("zh_CN", "zh_TW"));

}  // namespace
