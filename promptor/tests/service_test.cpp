// The service's settings, catalogues and the wait dialog's image rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include "PromptDialogs.h"
#include "ServiceConfig.h"
#include "prompt_protocol.h"

namespace {

// Hong Kong and Singapore share the Taiwan catalogue, and a locale without a catalogue gives an
// empty name.
TEST(PromptorSettings, LocaleChoosesTheCatalogue) {
    const struct {
        const char* locale;
        const char* catalogue;
    } cases[] = {{"zh_CN", ":/zh_CN.qm"}, {"zh_TW", ":/zh_TW.qm"}, {"zh_HK", ":/zh_TW.qm"},
                 {"zh_SG", ":/zh_TW.qm"}, {"en_US", ""},          {"C", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(promptor::CatalogueFor(QString::fromLatin1(c.locale)), QString::fromLatin1(c.catalogue)) << c.locale;
}

TEST(PromptorSettings, CataloguesTranslateTheServersMessages) {
    // Called before the first load, since the catalogue names are ":/" resource paths.
    InitPromptDialogResources();
    const struct {
        const char* locale;
        const char* title;
    } cases[] = {{"zh_CN", "UKey密码错误"}, {"zh_HK", "UKey密碼錯誤"}};
    for (const auto& c : cases) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(promptor::CatalogueFor(QString::fromLatin1(c.locale)))) << c.locale;
        EXPECT_EQ(translator.translate("FIFO_Service", "UKey password error"), QString::fromUtf8(c.title)) << c.locale;
        // translate() gives an empty string for a missing entry. The leading space belongs to the
        // lookup key, so trimming it in the source text would lose the translation.
        EXPECT_FALSE(translator.translate("FIFO_Service", " Failed, UKey Password Is Locked").isEmpty()) << c.locale;
    }
}

TEST(PromptorSettings, SoftKeyboardSetting) {
    const struct {
        // The words count in either case. Without "full" the keyboard is simple, and without
        // "hide" it is visible, so an empty list means simple and visible.
        QStringList items;
        bool full, visible;
    } cases[] = {{{"simple"}, false, true},
                 {{"FULL"}, true, true},
                 {{"full", "HIDE"}, true, false},
                 {{"simple", "hide"}, false, false},
                 {{}, false, true}};
    for (const auto& c : cases) {
        const promptor::KeyboardSetting k = promptor::KeyboardFrom(c.items);
        EXPECT_EQ(k.full, c.full) << c.items.join(',').toStdString();
        EXPECT_EQ(k.visible, c.visible) << c.items.join(',').toStdString();
    }
}

TEST(PromptorSettings, LibraryFolderFromTheInstallationFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("QXUIConf.ini");
    const struct {
        const char* value;  // null: no VELAPATH
        // A relative value counts from the file's own folder: with the file in /tmp/a, "../lib"
        // becomes /tmp/lib/. The result ends in one slash whether or not the value had it.
        QString expected;
    } cases[] = {
        {nullptr, QStringLiteral(PROMPTOR_DEFAULT_LIBRARY_DIR)},
        {"/opt/x/lib", QStringLiteral("/opt/x/lib/")},
        {"/opt/x/lib/", QStringLiteral("/opt/x/lib/")},
        {"../lib", QDir::cleanPath(dir.path() + "/../lib") + "/"},
    };
    for (const auto& c : cases) {
        // Keeps the previous case's value from being read again.
        QFile::remove(file);
        {
            // Leaving the inner scope destroys this object, which writes the file before it is
            // opened again for reading.
            QSettings s(file, QSettings::IniFormat);
            if (c.value) s.setValue("VELAPATH", c.value);
        }
        QSettings s(file, QSettings::IniFormat);
        EXPECT_EQ(promptor::LibraryDirFrom(s, file), c.expected) << (c.value ? c.value : "(none)");
    }
    EXPECT_TRUE(promptor::FindInstallationFile(dir.path() + "/nowhere").isEmpty());
    // Found because the last case left its file in the folder.
    EXPECT_EQ(promptor::FindInstallationFile(dir.path()), file);
}

TEST(PromptorSettings, WaitImagesStayInTheLibraryFolder) {
    const struct {
        // Key 0 names the image and is dropped when its value is a path or "..", also when written
        // as "00" or after a space. Other entries pass, as does text without an equals sign.
        const char* in;
        const char* out;
    } cases[] = {
        {"0=wait.gif|2=30", "0=wait.gif|2=30"},
        {"0=../../etc/passwd|2=30", "2=30"},
        {"2=30|0=/tmp/x.gif", "2=30"},
        {"00=sub/x.gif|1=5", "1=5"},
        {" 0=..|3=1000", "3=1000"},
        {"", ""},
        {"garbage", "garbage"},
    };
    for (const auto& c : cases) EXPECT_EQ(qxprompt::DropUnsafeWaitImage(c.in), c.out) << c.in;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
