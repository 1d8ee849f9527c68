// Plug-in registry: the device-name filter, discovery in a folder (which
// files are loaded, which are refused), rows and their probes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "device/SlotRecordArena.h"
#include "registry/PluginRegistry.h"

namespace {

std::string Fake(const char* which)
{
    return std::string(KEYCORE_FAKE_DIR) + "/libfakeplugin_" + which + ".so";
}

// The mode is set with chmod after the file is closed because the umask would otherwise take bits
// away from it; the 0775 case depends on getting exactly that mode.
void Copy(const std::string& from, const std::string& to, mode_t mode = 0755)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    chmod(to.c_str(), mode);
}

// Gives each test an empty folder of its own. The registry and the filter text are global to the
// process, so both are reset before and after each test; otherwise rows of one test would show up
// in the counts of the next.
class KeyCorePluginFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a constant. The folder is
        // created with mode 0700 and then set to 0755.
        char tmpl[] = "/tmp/keycore_reg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        // The tests append file names directly, so dir has to end with a slash.
        dir += "/";
        Reg_Unload();
        g_szNDDevNameFilter[0] = '\0';
    }
    void TearDown() override
    {
        // The plug-ins are unloaded before their files are removed.
        Reg_Unload();
        g_szNDDevNameFilter[0] = '\0';
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    short Load() { return Reg_Load(0, &dir[0]); }
    std::string dir;
};

}  // namespace

// Each "name,value;" item becomes "name:value", and items are joined with commas, across calls
// too. An item without a comma or without its closing semicolon is left out, and an empty text
// adds no separator.
TEST(KeyCoreRegistry, FilterTextFromPluginItems)
{
    struct Case {
        const char* texts[3];
        const char* filter;
    };
    const Case cases[] = {
        {{"n1,v1;n2,v2;", "n3,v3;", nullptr}, "n1:v1,n2:v2,n3:v3"},
        {{"noComma;n1,v1;", "", nullptr}, "n1:v1"},
        {{"n1,v1;tail without end", nullptr, nullptr}, "n1:v1"},
        {{"", "n1,v1;", nullptr}, "n1:v1"},
        {{"QXKey,QXTokenServerV5;", nullptr, nullptr}, "QXKey:QXTokenServerV5"},
    };
    for (const Case& c : cases) {
        g_szNDDevNameFilter[0] = '\0';
        for (const char* t : c.texts)
            if (t) AppendNDDevNameFilter(t);
        EXPECT_STREQ(g_szNDDevNameFilter, c.filter);
    }
    // Never past the 259 characters the filter holds.
    g_szNDDevNameFilter[0] = '\0';
    // One item takes 100 + 1 + 100 = 201 characters in the filter. A second would need 202 more
    // with its comma, 403 in all, so it is left out whole rather than cut, and so are the third
    // and fourth.
    std::string item = std::string(100, 'n') + "," + std::string(100, 'v') + ";";
    for (int i = 0; i < 4; ++i) AppendNDDevNameFilter(item.c_str());
    EXPECT_EQ(std::string(g_szNDDevNameFilter), std::string(100, 'n') + ":" + std::string(100, 'v'));
    g_szNDDevNameFilter[0] = '\0';
}

TEST_F(KeyCorePluginFolder, LoadsPluginsOnceAndSkipsWhatItCannotUse)
{
    // Three names lead to this one file: its own, a symbolic link and a hard link. It must count
    // as one module.
    Copy(Fake("a"), dir + "libkeymodel_a.so");
    ASSERT_EQ(symlink((dir + "libkeymodel_a.so").c_str(), (dir + "libkeymodel_alias.so").c_str()), 0);
    ASSERT_EQ(link((dir + "libkeymodel_a.so").c_str(), (dir + "x_libkeymodel_hard.so").c_str()), 0);
    Copy(Fake("b"), dir + "zz_libkeymodel_b.so.1");                    // the mark in the middle
    { std::ofstream junk(dir + "libkeymodel_junk.so"); junk << "not a library"; }
    ASSERT_EQ(mkdir((dir + "libkeymodel_dir").c_str(), 0755), 0);
    Copy(Fake("b"), dir + "other.so");                                  // no mark
    ASSERT_EQ(Load(), 0);
    // One for "a" and one for "b"; the text file, the directory and the name without the mark add
    // nothing, and none of them makes the load fail.
    EXPECT_EQ(nKeyCoreRegisterDllModuleCount, 2);
    EXPECT_EQ(g_nDevRefRegCount, 2);
    EXPECT_EQ(g_nContainerRegCount, 2);
    std::string filter = g_szNDDevNameFilter;
    // The parts are searched for separately because the order in which the two plug-ins are loaded
    // is not part of the test.
    EXPECT_NE(filter.find("n1:v1,n2:v2"), std::string::npos);
    EXPECT_NE(filter.find("n3:v3"), std::string::npos);
    EXPECT_EQ(filter.find(",,"), std::string::npos);
}

TEST_F(KeyCorePluginFolder, RefusesWhatAnotherUserCanWrite)
{
    // A refused file is just skipped and Load still returns 0, whereas a refused or missing folder
    // returns 6.
    Copy(Fake("a"), dir + "libkeymodel_a.so", 0775);                    // group-writable file
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(nKeyCoreRegisterDllModuleCount, 0);
    Reg_Unload();
    // The file is made acceptable again, so the folder's mode is the only reason left for the
    // refusal below.
    chmod((dir + "libkeymodel_a.so").c_str(), 0755);
    chmod(dir.c_str(), 0777);                                           // world-writable folder
    EXPECT_EQ(Load(), 6);
    EXPECT_EQ(nKeyCoreRegisterDllModuleCount, 0);
    chmod(dir.c_str(), 0755);
    char missing[] = "/nonexistent/keycore/";
    EXPECT_EQ(Reg_Load(0, missing), 6);
}

TEST_F(KeyCorePluginFolder, LinkOutOfTheFolderIsNotFollowed)
{
    // The link has a fitting name but its target lies in KEYCORE_FAKE_DIR; the load succeeds with
    // no module.
    ASSERT_EQ(symlink(Fake("a").c_str(), (dir + "libkeymodel_out.so").c_str()), 0);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(nKeyCoreRegisterDllModuleCount, 0);
}

TEST_F(KeyCorePluginFolder, PluginWithoutDeviceProbeGivesNoDeviceRow)
{
    Copy(Fake("nodevref"), dir + "libkeymodel_nodevref.so");
    ASSERT_EQ(Load(), 0);
    // The module stays loaded and still supplies its container row and its filter text; only the
    // device row is absent.
    EXPECT_EQ(nKeyCoreRegisterDllModuleCount, 1);
    EXPECT_EQ(g_nDevRefRegCount, 0);
    EXPECT_EQ(g_nContainerRegCount, 1);
    EXPECT_STREQ(g_szNDDevNameFilter, "n4:v4");
}

TEST_F(KeyCorePluginFolder, KeyIsBoundToTheFirstAcceptingRows)
{
    Copy(Fake("a"), dir + "libkeymodel_a.so");
    Copy(Fake("b"), dir + "libkeymodel_b.so");
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(g_nDevRefRegCount, 2);
    _SlotInfo* slot = keycore::AllocateSlotRecord();
    ASSERT_NE(slot, nullptr);
    const long h = reinterpret_cast<long>(slot);
    EXPECT_EQ(Reg_BindDev(h), 1);
    // The record points into the global row tables, not at a copy. With two device rows present,
    // the first is the one chosen.
    EXPECT_EQ(slot->pDevRef, &g_ExternDevRefFunction[0]);
    EXPECT_EQ(slot->pContainer, &g_ExternContainerFunction[0]);
    keycore::ReleaseSlotRecord(slot);
}

TEST_F(KeyCorePluginFolder, WithoutADeviceRowNoKeyIsBound)
{
    Copy(Fake("nodevref"), dir + "libkeymodel_nodevref.so");
    ASSERT_EQ(Load(), 0);
    _SlotInfo* slot = keycore::AllocateSlotRecord();
    ASSERT_NE(slot, nullptr);
    // A result of 0 does not mean an untouched record: the container row is set even though no
    // device row was found.
    EXPECT_EQ(Reg_BindDev(reinterpret_cast<long>(slot)), 0);
    EXPECT_NE(slot->pContainer, nullptr);  // the container row stays bound
    EXPECT_EQ(slot->pDevRef, nullptr);
    keycore::ReleaseSlotRecord(slot);
}
