// ContainerChoice.cpp - the choice of a container to cover.
#include "ContainerChoice.h"

#include <cstring>

#include "ContainerIndex.h"
#include "PluginState.h"
#include "qx_binding.h"

namespace keymodel {

namespace {

// Decides which container is given up when room is needed on the key. SelectContainerToCover
// gathers the used containers from the index table, prefers the incomplete ones without a
// certificate, and then either takes the first by policy, refuses a silent call, or has AskUser
// show the list. The dialog returns only a position in that list, so each candidate keeps its
// table index beside its name.
struct Candidate {
    unsigned long index;
    std::string name;
};

constexpr char kShownPrefix[] = "Incomplete Container ";

// A name may fill all kContainerNameLen bytes without a terminating zero, so the scan is bounded
// by that length.
std::string StoredName(const uint8_t stored[kContainerNameLen])
{
    return std::string(reinterpret_cast<const char*>(stored), strnlen(reinterpret_cast<const char*>(stored),
                                                                      kContainerNameLen));
}

// Ends the prompt session on every path.
class ListSession {
public:
    explicit ListSession(uint64_t tokenID)
    {
        // The four entry points are tested before UI_BeginSession is called, so m_ok is true only
        // for a session that really began, and the destructor ends no other.
        m_ok = UI_BeginSession && UI_EndSession && UI_List_Show && UI_List_GetSel &&
               UI_BeginSession(tokenID, 0) == 0;
    }
    ~ListSession()
    {
        if (m_ok) UI_EndSession();
    }
    // A copy would end the same session twice.
    ListSession(const ListSession&) = delete;
    ListSession& operator=(const ListSession&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// Expects a device handle already checked by the caller. On success chosen is a position in list,
// not a container index.
unsigned long AskUser(long hDev, const std::vector<Candidate>& list, unsigned long* chosen)
{
    std::vector<std::string> shown;
    for (const Candidate& c : list) shown.push_back(kShownPrefix + c.name);
    const std::string text = ChoiceListText(shown);
    uint64_t selection = 0;
    {
        ListSession session(CheckedSlot(hDev)->dwSlotID);
        if (!session.ok()) return KCR_PROMPT_FAILED;
        if (UI_List_Show(0, text.c_str()) != 0) return KCR_PROMPT_FAILED;
        const unsigned long reply = UI_List_GetSel(&selection);
        if (reply == 1) return CKR_CANCEL;
        if (reply == 5) return CKR_DEVICE_REMOVED;
        if (reply != 0) return KCR_PROMPT_FAILED;
    }
    // The selection comes from the dialog, so it is checked before it is used to index the list;
    // with three entries only 0 to 2 pass.
    if (selection >= list.size()) return KCR_PROMPT_FAILED;
    *chosen = selection;
    return CKR_OK;
}

}  // namespace

std::string ChoiceListText(const std::vector<std::string>& shown)
{
    std::string text;
    for (const std::string& s : shown) text += s + "\n";
    return text;
}

unsigned long SelectContainerToCover(long hDev, const IndexTable& table, short silent, unsigned long* index)
{
    const _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !index) return CKR_ARGUMENTS_BAD;
    // Containers in use that hold no certificate yet, then (when there are
    // none) every container in use.
    std::vector<Candidate> incomplete, used;
    for (unsigned i = 0; i < table.n; ++i) {
        const ContainerEntry& e = table.entry[i];
        if (!e.used()) continue;
        uint8_t stored[kContainerNameLen];
        if (ReadName(hDev, i, stored) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
        used.push_back({i, StoredName(stored)});
        if (e.status() == kStatusIncomplete && !(e.flags() & (kSignCert | kExchCert))) incomplete.push_back(used.back());
    }
    // Policy 1 settles the choice without a dialog, so it also works for a silent call. With
    // containers 2 and 5 incomplete, it takes 2.
    if (!incomplete.empty() && slot->Config.dwCoverPolicy == 1) {
        *index = incomplete.front().index;
        return CKR_OK;
    }
    if (silent) return KCR_NO_MORE_CONTAINERS;
    // With containers 0, 2 and 5 in use and 2 and 5 incomplete, the list holds 2 and 5, and a pick
    // of 1 means container 5.
    const std::vector<Candidate>& list = incomplete.empty() ? used : incomplete;
    if (list.empty()) return KCR_NO_MORE_CONTAINERS;
    unsigned long pick = 0;
    if (unsigned long r = AskUser(hDev, list, &pick)) return r;
    // The chosen entry by its index: a name shared by two containers (or an
    // empty one) can never send the deletion to another container.
    *index = list[pick].index;
    return CKR_OK;
}

}  // namespace keymodel
