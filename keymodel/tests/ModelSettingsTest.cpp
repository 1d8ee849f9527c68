// ModelSettingsTest.cpp - which keys are display keys and the settings the
// plug-in writes into a device record it claims.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "ModelSettings.h"
#include "PluginState.h"
#include "qx_binding.h"

namespace {

class ModelSettingsTest : public ::testing::Test {
protected:
    // The zeroed configuration has empty model rows, so a test sees only the rows it adds through
    // Row(). The device pattern "*" lets every device text match unless a test narrows it.
    void SetUp() override
    {
        ASSERT_EQ(1, LoadLib_Aux(0, const_cast<char*>(QX_LIB_DIR "/")));
        m_config = std::make_unique<QuillVelaConfig>();
        memset(m_config.get(), 0, sizeof(QuillVelaConfig));
        strcpy(m_config->szProviderName, "Test Provider");
        strcpy(m_config->szDevNamePattern, "*");
        g_pConfig = m_config.get();
        m_slot = std::make_unique<_SlotInfo>();
        memset(m_slot.get(), 0, sizeof(_SlotInfo));
        m_slot->dwTag = SLOTINFO_TAG;
    }
    // g_pConfig only borrows m_config, which is destroyed with the fixture after this call;
    // clearing it keeps a dangling pointer from reaching the next test.
    void TearDown() override { g_pConfig = nullptr; }

    // Nearly every number differs from the others and from the built-in defaults, so a value
    // copied into the wrong setting shows up in the checks.
    ModelConfigRow& Row(int i, const char* pattern)
    {
        ModelConfigRow& row = m_config->ModelRows[i];
        strcpy(row.szModelPattern, pattern);
        row.wWaitOnChangePIN = 7;
        row.wWaitOnInitADF = 8;
        row.wWaitOnGenKey = 9;
        row.wWaitOnUnlockPIN = 10;
        row.wFIPS = 1;
        strcpy(row.szWaitImage, "row.gif");
        strcpy(row.szLabel, "Row Label");
        row.dwWaitTime1 = 11;
        row.dwWaitTime2 = 22;
        row.dwBlockMs = 33;
        row.dwWaitTime4 = 44;
        row.dwFrequencyMs = 55;
        row.dwTradeAlgMask = 0x80;
        row.dwLowTriesThreshold = 3;
        return row;
    }
    // The device text has to be in place before SetConfigIni, which picks the display defaults and
    // the matching row by it.
    _SlotInfo& Claim(const char* devInfo)
    {
        strcpy(m_slot->szDevInfo, devInfo);
        m_slot->bDisplayKey = 0xEE;  // stale settings are cleared first
        SetConfigIni(*m_slot);
        return *m_slot;
    }

    std::unique_ptr<QuillVelaConfig> m_config;
    std::unique_ptr<_SlotInfo> m_slot;
};

TEST_F(ModelSettingsTest, DisplayModels)
{
    // Letter case does not matter, as UpperDevInfo raises the text first. 736 counts at the end of
    // the text but not with another digit behind it, as in 7361.
    struct Case {
        const char* text;
        bool display;
    } const cases[] = {{"QX-r83t83-A", true}, {"V5 H57 736", true}, {"V5 7361", false}, {"73", false},
                       {"V5 PLAIN", false}};
    for (const Case& c : cases) {
        strcpy(m_slot->szDevInfo, c.text);
        EXPECT_EQ(c.display, IsDisplayModel(UpperDevInfo(*m_slot))) << c.text;
    }
}

TEST_F(ModelSettingsTest, DisplayKeyWithoutRowTakesTheBuiltInDefaults)
{
    _SlotInfo& s = Claim("QX R83T83");
    EXPECT_EQ(1, s.bDisplayKey);
    // The built-in text has entries 0 to 4 only; a row adds a fifth.
    EXPECT_STREQ("0=DisplayKeyB94.gif|1=300|2=300|3=976|4=976|", s.szShowInfo);
    EXPECT_EQ(1, s.wWaitOnChangePIN);
    EXPECT_EQ(1, s.wWaitOnUnlockPIN);
    EXPECT_EQ(1, s.wWaitOnInitADF);
    EXPECT_EQ(0, s.wWaitOnGenKey);
    EXPECT_EQ(2u, s.dwLowTriesThreshold);
    EXPECT_EQ(16u, s.dwTradeAlgMask);
    EXPECT_EQ(300u, s.dwTradeTimeout);
    EXPECT_STREQ("QuillVela Ultimate", s.szLabel);
    EXPECT_STREQ("V5", s.szCOSVersion);
    EXPECT_STREQ("Test Provider", s.szProviderName);
    // The record holds its own copy of the whole configuration, not a pointer to it.
    EXPECT_EQ(0, memcmp(&s.Config, m_config.get(), sizeof(QuillVelaConfig)));
}

TEST_F(ModelSettingsTest, FirstMatchingRowReplacesDisplaySettings)
{
    Row(0, "*NOPE*");
    Row(1, "*R83T83*");
    // This row would match as well; the label shows that the search stops at the first match in
    // table order.
    ModelConfigRow& second = Row(2, "*");
    strcpy(second.szLabel, "Never Used");
    _SlotInfo& s = Claim("qx r83t83");
    EXPECT_STREQ("0=row.gif|1=11|2=22|3=33|4=44|5=55|", s.szShowInfo);
    EXPECT_EQ(7, s.wWaitOnChangePIN);
    EXPECT_EQ(8, s.wWaitOnInitADF);
    EXPECT_EQ(9, s.wWaitOnGenKey);
    EXPECT_EQ(10, s.wWaitOnUnlockPIN);
    EXPECT_EQ(1, s.wFIPS);
    EXPECT_STREQ("Row Label", s.szLabel);
    EXPECT_EQ(0x80u, s.dwTradeAlgMask);
    // The timeout equals entry 2 of the show text, dwWaitTime2. The defaults cannot tell this from
    // entry 1, since both are 300 there.
    EXPECT_EQ(22u, s.dwTradeTimeout);
    EXPECT_EQ(3u, s.dwLowTriesThreshold);
}

TEST_F(ModelSettingsTest, PlainKeyTakesOnlyLabelAndFipsFromItsRow)
{
    // The row carries waits of 7 to 10 and a threshold of 3, so the zeros below show that these
    // were skipped for a plain key, not that they were absent.
    Row(0, "*H57*");
    _SlotInfo& s = Claim("V5 H57");
    EXPECT_EQ(0, s.bDisplayKey);
    EXPECT_EQ(0, s.wWaitOnChangePIN);
    EXPECT_EQ(0, s.wWaitOnUnlockPIN);
    EXPECT_EQ(0u, s.dwLowTriesThreshold);
    EXPECT_STREQ("", s.szShowInfo);
    EXPECT_EQ(1, s.wFIPS);
    EXPECT_STREQ("Row Label", s.szLabel);
}

TEST_F(ModelSettingsTest, ProbeFollowsTheDevicePattern)
{
    // Alternatives are separated by a bar and one match is enough; the lower-case device text
    // still matches.
    strcpy(m_config->szDevNamePattern, "*H57*|*R83T83*");
    strcpy(m_slot->szDevInfo, "v5 h57");
    EXPECT_TRUE(ProbeMatches(*m_slot));
    strcpy(m_slot->szDevInfo, "V5 PLAIN");
    EXPECT_FALSE(ProbeMatches(*m_slot));
    g_pConfig = nullptr;
    // Back to a text the pattern accepts, so that only the missing configuration can cause the
    // refusal.
    strcpy(m_slot->szDevInfo, "V5 H57");
    EXPECT_FALSE(ProbeMatches(*m_slot)) << "without a configuration the plug-in claims nothing";
}

}  // namespace
