// AuxDll.h - CAuxDll: the SKF provider's access to the auxiliary library
// libaux.so and its package configuration record.
#ifndef SKF_AUX_DLL_H
#define SKF_AUX_DLL_H

#include <string>

#include "qx_binding.h"

class CAuxDll {
public:
    CAuxDll() = default;
    virtual ~CAuxDll();
    CAuxDll(const CAuxDll&) = delete;
    CAuxDll& operator=(const CAuxDll&) = delete;

    // Loads libaux.so from the provider's folder and its configuration
    // record into m_Config; 1 once the library is loaded, whatever the record.
    short AuxLoad(long reserved);

    unsigned long AuxRegUserCertEx(const unsigned char* pbCert, unsigned long ulLen, char* szProvider,
                                   char* szContainer, unsigned long dwKeySpec, char* szOut) const;
    unsigned long AuxUnRegUserCertEx(const unsigned char* pbCert, unsigned long ulLen) const;
    unsigned long AuxGenContainerNameEx(char* szName) const;

    // A setting of the library's secrets (e.g. the default user PIN) into
    // `value`; false when the library or the setting is missing.
    bool Secret(const char* key, std::string& value) const;

    // The configuration record; null until loaded, or when the library gave none.
    static const QuillVelaConfig* m_Config;
};

extern CAuxDll QXAuxDll;

#endif  // SKF_AUX_DLL_H
