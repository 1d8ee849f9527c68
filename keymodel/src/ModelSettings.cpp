// ModelSettings.cpp - probe and SetConfigIni.
#include "ModelSettings.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ApduMac.h"
#include "PluginState.h"
#include "qx_binding.h"

namespace {

// Matches a key's upper-cased device information against patterns from the loaded configuration
// and writes the resulting settings into its device record. One pattern decides whether the key is
// accepted at all, and the first matching model row supplies the settings. SetConfigIni clears the
// settings area before it fills it, so values from an earlier call do not survive there. Without a
// configuration the probe refuses the key, while SetConfigIni still writes built-in values.
constexpr const char kDefaultLabel[] = "QuillVela Ultimate";

// Takes at most N - 1 characters and terminates the field, so a longer text is cut: a field of 8
// keeps 7 characters.
template <size_t N>
void CopyText(char (&field)[N], const char* text)
{
    size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// The first model row whose pattern matches, or null.
const ModelConfigRow* MatchingRow(const std::string& upper)
{
    // A missing configuration or matcher counts as no match, which sends SetConfigIni to its
    // built-in values.
    if (!g_pConfig || !AuxExpMatch) return nullptr;
    for (const ModelConfigRow& row : g_pConfig->ModelRows) {
        // The pattern may fill its field without a terminator; the extra zero byte makes it a C
        // string for the matcher.
        char pattern[sizeof row.szModelPattern + 1] = {};
        memcpy(pattern, row.szModelPattern, sizeof row.szModelPattern);
        if (pattern[0] == '\0') continue;
        if (AuxExpMatch(upper.c_str(), pattern)) return &row;
    }
    return nullptr;
}

// The length is bounded by the field size because a full field need not end in a zero byte.
std::string RowText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string Decimal(long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    return text;
}

}  // namespace

std::string UpperDevInfo(const _SlotInfo& slot)
{
    char text[SLOTINFO_DEVINFO_SIZE] = {};
    // The last byte stays zero, so strupr finds a terminator even when the record's text fills its
    // field.
    memcpy(text, slot.szDevInfo, SLOTINFO_DEVINFO_SIZE - 1);
    strupr(text);
    return text;
}

bool ProbeMatches(const _SlotInfo& slot)
{
    if (!g_pConfig || !AuxExpMatch) return false;
    char pattern[sizeof g_pConfig->szDevNamePattern + 1] = {};
    memcpy(pattern, g_pConfig->szDevNamePattern, sizeof g_pConfig->szDevNamePattern);
    return AuxExpMatch(UpperDevInfo(slot).c_str(), pattern) != 0;
}

bool IsDisplayModel(const std::string& upper)
{
    if (upper.find("R83T83") != std::string::npos) return true;
    // The size test comes first because size() - 3 would wrap for a shorter text. "X736" matches,
    // "736X" does not.
    return upper.size() >= 3 && upper.compare(upper.size() - 3, 3, "736") == 0;
}

void PushShowInfomation(_SlotInfo& slot, int index, const std::string& value)
{
    // Index 1 with "300" gives "1=300|". The bound below counts the terminator, so an item that
    // would fill the field exactly is dropped.
    std::string item = Decimal(index) + "=" + value + "|";
    size_t used = strnlen(slot.szShowInfo, SLOTINFO_SHOWINFO_SIZE);
    if (used + item.size() >= SLOTINFO_SHOWINFO_SIZE) return;  // never cut an item in half
    memcpy(slot.szShowInfo + used, item.c_str(), item.size() + 1);
}

void SetConfigIni(_SlotInfo& slot)
{
    const std::string upper = UpperDevInfo(slot);
    // The range is cleared by address, from bDisplayKey up to but not including pDevRef. The order
    // of the fields in the record therefore matters: a setting declared outside this range is not
    // reset.
    unsigned char* first = reinterpret_cast<unsigned char*>(&slot.bDisplayKey);
    unsigned char* last = reinterpret_cast<unsigned char*>(&slot.pDevRef);
    memset(first, 0, static_cast<size_t>(last - first));

    const ModelConfigRow* row = MatchingRow(upper);
    CopyText(slot.szCOSVersion, "V5");
    CopyText(slot.szLabel, kDefaultLabel);
    if (IsDisplayModel(upper)) {
        slot.bDisplayKey = 1;
        if (row) {
            slot.wWaitOnChangePIN = row->wWaitOnChangePIN;
            slot.wWaitOnInitADF = row->wWaitOnInitADF;
            slot.wWaitOnGenKey = row->wWaitOnGenKey;
            slot.wWaitOnUnlockPIN = row->wWaitOnUnlockPIN;
            slot.wFIPS = row->wFIPS;
            PushShowInfomation(slot, 0, RowText(row->szWaitImage, sizeof row->szWaitImage));
            PushShowInfomation(slot, 1, Decimal(row->dwWaitTime1));
            PushShowInfomation(slot, 2, Decimal(row->dwWaitTime2));
            PushShowInfomation(slot, 3, Decimal(row->dwBlockMs));
            PushShowInfomation(slot, 4, Decimal(row->dwWaitTime4));
            PushShowInfomation(slot, 5, Decimal(row->dwFrequencyMs));
            CopyText(slot.szLabel, RowText(row->szLabel, sizeof row->szLabel).c_str());
            slot.dwTradeAlgMask = static_cast<uint64_t>(row->dwTradeAlgMask);
            // The signing timeout is the same value that item 2 of the show text carries.
            slot.dwTradeTimeout = static_cast<uint64_t>(row->dwWaitTime2);
            slot.dwLowTriesThreshold = static_cast<uint64_t>(row->dwLowTriesThreshold);
        } else {
            slot.wWaitOnChangePIN = 1;
            slot.wWaitOnUnlockPIN = 1;
            slot.wWaitOnInitADF = 1;
            PushShowInfomation(slot, 0, "DisplayKeyB94.gif");
            PushShowInfomation(slot, 1, "300");
            PushShowInfomation(slot, 2, "300");
            PushShowInfomation(slot, 3, "976");
            PushShowInfomation(slot, 4, "976");
            // 16 has only bit 4 set, and IsTradeSign tests bit hash - 1, so hash identifier 5 is
            // the one it accepts here.
            slot.dwTradeAlgMask = 16;
            slot.dwTradeTimeout = 300;
            slot.dwLowTriesThreshold = 2;
        }
    } else if (row) {
        // A model without a display takes just these two values from its row; the wait flags and
        // trade settings are not written.
        slot.wFIPS = row->wFIPS;
        CopyText(slot.szLabel, RowText(row->szLabel, sizeof row->szLabel).c_str());
    }
    if (g_pConfig) {
        CopyText(slot.szProviderName, RowText(g_pConfig->szProviderName, sizeof g_pConfig->szProviderName).c_str());
        memcpy(&slot.Config, g_pConfig, sizeof(QuillVelaConfig));
    }
}
