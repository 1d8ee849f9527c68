// AuxDll.cpp - CAuxDll: load, configuration record and forwarders.
#include "AuxDll.h"

#include <string.h>

#include "SecureBuffer.h"
#include "qx_binding.h"

// Loads the auxiliary library, keeps a pointer to its configuration record for the whole process,
// and forwards calls only while the library's functions are bound.
const QuillVelaConfig* CAuxDll::m_Config = nullptr;

CAuxDll::~CAuxDll()
{
    // Cleared before the library is released, because the record was obtained from it.
    m_Config = nullptr;
    FreeLib_Aux();
}

short CAuxDll::AuxLoad(long)
{
    char dir[QX_MODULE_PATH_SIZE];
    memset(dir, 0, sizeof dir);
    if (!get_module_path(dir)) return 0;
    if (!LoadLib_Aux(0, dir)) return 0;
    // A missing function or record leaves null here and the load still succeeds, so users of
    // m_Config must test it.
    m_Config = AuxLoadQuillVelaIni ? AuxLoadQuillVelaIni(dir) : nullptr;
    return 1;
}

unsigned long CAuxDll::AuxRegUserCertEx(const unsigned char* pbCert, unsigned long ulLen, char* szProvider,
                                        char* szContainer, unsigned long dwKeySpec, char* szOut) const
{
    if (!AuxRegUserCert) return AUX_R_FAILED;
    return AuxRegUserCert(pbCert, ulLen, szProvider, szContainer, dwKeySpec, szOut);
}

unsigned long CAuxDll::AuxUnRegUserCertEx(const unsigned char* pbCert, unsigned long ulLen) const
{
    return AuxUnRegUserCert ? AuxUnRegUserCert(pbCert, ulLen) : AUX_R_FAILED;
}

unsigned long CAuxDll::AuxGenContainerNameEx(char* szName) const
{
    return AuxGenContainerName ? AuxGenContainerName(szName) : AUX_R_FAILED;
}

bool CAuxDll::Secret(const char* key, std::string& value) const
{
    // Tries to bind the function on first use if loading did not.
    if (!AuxGetSetting && !BindAuxGetSetting()) return false;
    unsigned char buffer[256];
    // Wipes the stack copy on every return path; the copy in `value` is the caller's to protect.
    qx::ScopedWipe wipe(buffer, sizeof buffer);
    unsigned long len = sizeof buffer;
    // The returned length is checked again, since more than 256 would make the assign below read
    // past the buffer.
    if (AuxGetSetting(AUX_SECTION_SECRETS, key, buffer, &len) != AUX_R_OK || len == 0 || len > sizeof buffer)
        return false;
    value.assign(reinterpret_cast<const char*>(buffer), len);
    return true;
}
