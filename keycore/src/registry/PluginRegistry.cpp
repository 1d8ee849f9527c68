// PluginRegistry.cpp - discovery and binding of the key-model plug-ins.
#include "registry/PluginRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "commands/device/DeviceCommands.h"
#include "commands/device/DeviceKeys.h"
#include "commands/files/FileCommands.h"
#include "commands/keys/KeyCommands.h"
#include "core/KeyCoreLog.h"
#include "keycore_api.h"

// Opens the plug-in libraries found in one folder, binds their functions by name into fixed rows
// and picks the rows that fit an opened key. Reg_Load walks the folder, AcceptEntry vets each
// candidate, and LoadPlugin opens it, collects its device filter, binds its rows and hands it the
// callbacks. The counters tell how many rows are in use, and Reg_BindDev probes just those,
// storing pointers into the arrays in the key's slot. Reg_Unload closes the modules, so functions
// reached through such pointers must not be called afterwards.
ExternDevRefFunction g_ExternDevRefFunction[KC_MAX_ROWS];
int g_nDevRefRegCount = 0;
ExternContainerFunction g_ExternContainerFunction[KC_MAX_ROWS];
int g_nContainerRegCount = 0;
void* hKeyCoreRegisterDllModule[KC_MAX_MODULES];
int nKeyCoreRegisterDllModuleCount = 0;
char g_szNDDevNameFilter[KC_FILTER_SIZE];

namespace {

// A file or folder is trusted when it belongs to root or to this user and
// nobody else may write it.
bool Trusted(const struct stat& st)
{
    // Mode 0755 passes and 0775 does not, because of the group write bit.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A bound row counts only when its probe (slot 0) was found.
template <class Row, int N>
bool LoadRow(void* module, Row& row, const char* const (&names)[N])
{
    // A name the module lacks leaves a null slot, so callers must test a slot before calling it. A
    // row without its probe is not counted, and the next module may overwrite it.
    for (int i = 0; i < N; ++i) row.slot[i] = reinterpret_cast<KeyModelSlot>(dlsym(module, names[i]));
    return row.slot[0] != nullptr;
}

// The slot argument is dropped and the names are placed in list order, so the lists must run in
// slot order without gaps.
#define KC_NAME(slot, name) #name,
const char* const kDevNames[KEYMODEL_DEV_SLOT_COUNT] = {KEYMODEL_DEVREF_NAMES(KC_NAME)};
const char* const kContainerNames[KEYMODEL_CONTAINER_SLOT_COUNT] = {KEYMODEL_CONTAINER_NAMES(KC_NAME)};
#undef KC_NAME

// Decides whether one directory entry is a plug-in to load; the path to
// open when it is.
bool AcceptEntry(int dirFd, const std::string& realDir, const char* name, std::set<std::pair<dev_t, ino_t>>& seen,
                 std::string& path)
{
    struct stat st;
    // Flag 0 follows links, so type, owner, mode and inode are those of the target.
    if (fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    path = RealPath(realDir + name);
    if (path.empty()) return false;
    // A link must stay inside the trusted folder.
    if (path.compare(0, realDir.size(), realDir) != 0 || path.find('/', realDir.size()) != std::string::npos) {
        LogA(KC_TAG, 0, 0, "Reg_Load skipped %s: it leads out of the library folder", name);
        return false;
    }
    if (!Trusted(st)) {
        LogA(KC_TAG, 0, 0, "Reg_Load skipped %s: another user may write it", name);
        return false;
    }
    // One plug-in reached through several names loads once.
    return seen.insert({st.st_dev, st.st_ino}).second;
}

void LoadPlugin(const char* name, const std::string& path)
{
    // Checked before dlopen, since opening a library already runs its initialisers.
    if (nKeyCoreRegisterDllModuleCount >= KC_MAX_MODULES) {
        LogA(KC_TAG, 0, 0, "Reg_Load skipped %s: no room for more plug-ins", name);
        return;
    }
    void* module = dlopen(path.c_str(), RTLD_LAZY);
    if (!module) {
        LogA(KC_TAG, 0, 0, "Reg_Load skipped %s: it cannot be loaded", name);
        return;
    }
    // Both entry points are required before anything is stored, so a rejected module can be closed
    // with no pointer into it left behind.
    if (!dlsym(module, "__ProbeDevEnumFilter") || !dlsym(module, "__SetCallBackFunction")) {
        LogA(KC_TAG, 0, 0, "Reg_Load skipped %s: it is not a key-model plug-in", name);
        dlclose(module);
        return;
    }
    // The extra byte keeps the text terminated even if the plug-in fills all KEYMODEL_FILTER_SIZE
    // bytes.
    char filter[KEYMODEL_FILTER_SIZE + 1];
    memset(filter, 0, sizeof(filter));
    GetDevNameFilter(module, filter);
    filter[KEYMODEL_FILTER_SIZE] = '\0';
    AppendNDDevNameFilter(filter);
    // With the rows full, the module is still kept and gets its callbacks; it just adds no row.
    if (g_nDevRefRegCount < KC_MAX_ROWS) load_DevRefFunction(module, g_nDevRefRegCount);
    if (g_nContainerRegCount < KC_MAX_ROWS) load_ContainerFunction(module, g_nContainerRegCount);
    hKeyCoreRegisterDllModule[nKeyCoreRegisterDllModuleCount++] = module;
    Reg_SetCallback(module);
}

}  // namespace

void load_DevRefFunction(void* hModule, int row)
{
    if (row < 0 || row >= KC_MAX_ROWS) return;
    // The caller passes the current count as row, so success appends: row 2 makes the count 3. A
    // failed probe leaves the count alone.
    if (LoadRow(hModule, g_ExternDevRefFunction[row], kDevNames)) g_nDevRefRegCount = row + 1;
}

void load_ContainerFunction(void* hModule, int row)
{
    if (row < 0 || row >= KC_MAX_ROWS) return;
    if (LoadRow(hModule, g_ExternContainerFunction[row], kContainerNames)) g_nContainerRegCount = row + 1;
}

short GetDevNameFilter(void* hModule, char* szOut)
{
    auto fn = reinterpret_cast<PFN___ProbeDevEnumFilter>(dlsym(hModule, "__ProbeDevEnumFilter"));
    if (!fn) return 0;
    fn(szOut);
    return 1;
}

// Turns "A,B;C,D;" into "A:B,C:D" and joins it to the filter with a comma. Only the first comma of
// an item becomes a colon. Items without a comma are skipped, and so is text after the last
// semicolon.
void AppendNDDevNameFilter(const char* szText)
{
    if (!szText) return;
    std::string out = g_szNDDevNameFilter;
    const char* p = szText;
    while (const char* end = strchr(p, ';')) {
        std::string item(p, end);
        size_t comma = item.find(',');
        if (comma != std::string::npos) {
            std::string entry = item.substr(0, comma) + ":" + item.substr(comma + 1);
            std::string next = out.empty() ? entry : out + "," + entry;
            // Stopping before the entry is added keeps the filter made of whole entries and leaves
            // room for the terminator.
            if (next.size() >= KC_FILTER_SIZE) break;  // the filter holds 259 characters
            out = next;
        }
        p = end + 1;
    }
    memcpy(g_szNDDevNameFilter, out.c_str(), out.size() + 1);
}

short Reg_SetCallback(void* hModule)
{
    auto fn = reinterpret_cast<PFN___SetCallBackFunction>(dlsym(hModule, "__SetCallBackFunction"));
    if (!fn) return 0;
    // The address is that of a local object and ends with this call.
    CallbackFunctionTable table = KeyCoreCallbacks();  // the plug-in copies it
    fn(&table);
    return 1;
}

// Answers 0 once the folder has been read, even if no plug-in was loaded. Modules are taken in the
// order readdir gives them, which also sets the order of the rows.
short Reg_Load(long, char* szDir)
{
    char folder[QX_MODULE_PATH_SIZE];
    std::string dir;
    if (szDir) {
        dir = szDir;
    } else {
        if (!get_module_path(folder)) return 6;
        dir = folder;
    }
    if (dir.empty()) dir = "./";
    std::string realDir = RealPath(dir);
    if (realDir.empty()) return 6;
    // The closing slash makes the prefix test in AcceptEntry exact: "/opt/lib/" does not match
    // "/opt/lib2/x".
    if (realDir.back() != '/') realDir += '/';

    DIR* d = opendir(realDir.c_str());
    if (!d) return 6;
    struct stat dst;
    // Checks the folder through the open handle, so the result belongs to the very folder that is
    // read.
    if (fstat(dirfd(d), &dst) != 0 || !Trusted(dst)) {
        LogA(KC_TAG, 0, 0, "Reg_Load refused %s: another user may write the folder", realDir.c_str());
        closedir(d);
        return 6;
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    while (struct dirent* e = readdir(d)) {
        // This is a bit test: DT_DIR is 4, so block devices (6) and sockets (12) are skipped too.
        // Regular files (8), links (10) and unknown types (0) go on to the stat in AcceptEntry.
        if (e->d_type & DT_DIR) continue;
        if (!strstr(e->d_name, KEYMODEL_FILE_MARK)) continue;
        std::string path;
        if (AcceptEntry(dirfd(d), realDir, e->d_name, seen, path)) LoadPlugin(e->d_name, path);
    }
    closedir(d);
    return 0;
}

int Reg_Unload()
{
    int n = nKeyCoreRegisterDllModuleCount;
    for (int i = 0; i < n; ++i) {
        if (hKeyCoreRegisterDllModule[i]) dlclose(hKeyCoreRegisterDllModule[i]);
        hKeyCoreRegisterDllModule[i] = nullptr;
    }
    nKeyCoreRegisterDllModuleCount = 0;
    // Zero counts hide the old rows from Reg_BindDev and let the next load start at row 0.
    g_nDevRefRegCount = 0;
    g_nContainerRegCount = 0;
    return n;
}

// Takes the first container row, then the first device row, whose probe accepts the key; row order
// therefore decides when several would. Both pointers are cleared first so that no earlier binding
// survives. On 0 pDevRef is null, while pContainer may already be set.
short Reg_BindDev(long hDev)
{
    _SlotInfo* slot = SlotFromHandle(hDev);
    slot->pContainer = nullptr;
    slot->pDevRef = nullptr;
    for (int i = 0; i < g_nContainerRegCount && !slot->pContainer; ++i) {
        auto probe = ContainerSlot<KM_CON___ProbeContainer>(&g_ExternContainerFunction[i]);
        if (probe && probe(hDev)) slot->pContainer = &g_ExternContainerFunction[i];
    }
    if (!slot->pContainer) return 0;
    for (int i = 0; i < g_nDevRefRegCount; ++i) {
        auto probe = DevSlot<KM_DEV___ProbeDevRef>(&g_ExternDevRefFunction[i]);
        if (probe && probe(hDev)) {
            slot->pDevRef = &g_ExternDevRefFunction[i];
            return 1;
        }
    }
    return 0;
}
