// aux_exports.cpp - the exported C functions of libaux.so. Each checks its
// arguments, hands over to the classes of the library and turns anything
// thrown into a result code.
#include <cstdarg>
#include <cstring>
#include <string>

#include "aux_api.h"
#include "aux_log.h"
#include "config_loader.h"
#include "container_name.h"
#include "exp_match.h"
#include "user_cert_store.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define AUX_EXPORT extern "C" __attribute__((visibility("default")))

// These declarations use the function types from the header. The definitions below take their
// linkage and visibility from them, so each signature must stay equal to its type.
AUX_EXPORT FN_AuxLoadQuillVelaIni AuxLoadQuillVelaIni;
AUX_EXPORT FN_AuxWriteLog AuxWriteLog;
AUX_EXPORT FN_AuxRegUserCert AuxRegUserCert;
AUX_EXPORT FN_AuxUnRegUserCert AuxUnRegUserCert;
AUX_EXPORT FN_AuxGenContainerName AuxGenContainerName;
AUX_EXPORT FN_AuxExpMatch AuxExpMatch;
AUX_EXPORT FN_AuxGetSetting AuxGetSetting;

const QuillVelaConfig* AuxLoadQuillVelaIni(const char* /*szDir: every caller shares one record*/) {
    try {
        const qxaux::LoadedConfig* config = qxaux::ProcessConfig();
        // Points into the shared configuration and is not a copy, so the caller must not free it.
        return config != nullptr ? &config->record : nullptr;
    } catch (...) {
        return nullptr;
    }
}

unsigned long AuxWriteLog(const char* szTag, const char* szFormat, ...) {
    // The format is checked before the argument list is started, while the tag is passed on
    // unchecked.
    if (szFormat == nullptr) return AUX_R_ARGUMENTS_BAD;
    try {
        va_list args;
        va_start(args, szFormat);
        bool ok = qxaux::WriteLogLine(szTag, szFormat, args);
        va_end(args);
        return ok ? AUX_R_OK : AUX_R_FAILED;
    } catch (...) {
        return AUX_R_FAILED;
    }
}

unsigned long AuxRegUserCert(const unsigned char* pbCert, unsigned long ulCertLen, const char* szProvider,
                             const char* szContainer, unsigned long dwKeySpec, char* szOut) {
    if (pbCert == nullptr || ulCertLen == 0) return AUX_R_ARGUMENTS_BAD;
    try {
        std::string thumbprint;
        qxaux::UserCertStore store;
        unsigned long rv = store.Register(pbCert, ulCertLen, szProvider, szContainer, dwKeySpec, &thumbprint);
        if (rv == AUX_R_OK && szOut != nullptr) {
            // Clears the full AUX_REG_OUTPUT_SIZE bytes, so the caller's buffer must be that
            // large. The zeros left after the 40 characters end the string.
            std::memset(szOut, 0, AUX_REG_OUTPUT_SIZE);
            std::memcpy(szOut, thumbprint.data(), thumbprint.size());  // 40 < 256
        } else if (rv != AUX_R_OK) {
            // On failure szOut is left untouched and only the log and the result code tell of it.
            qxaux::WriteLog("RegCert", "registration failed: 0x%lx", rv);
        }
        return rv;
    } catch (...) {
        return AUX_R_FAILED;
    }
}

unsigned long AuxUnRegUserCert(const unsigned char* pbCert, unsigned long ulCertLen) {
    if (pbCert == nullptr || ulCertLen == 0) return AUX_R_ARGUMENTS_BAD;
    try {
        qxaux::UserCertStore store;
        return store.Unregister(pbCert, ulCertLen);
    } catch (...) {
        return AUX_R_FAILED;
    }
}

unsigned long AuxGenContainerName(char* szName) {
    if (szName == nullptr) return AUX_R_ARGUMENTS_BAD;
    try {
        std::string name = qxaux::NewContainerName();
        if (name.empty()) return AUX_R_FAILED;
        // The extra byte copies the terminating zero. No buffer size is passed in, so the caller
        // must provide room for the whole name.
        std::memcpy(szName, name.c_str(), name.size() + 1);
        return AUX_R_OK;
    } catch (...) {
        return AUX_R_FAILED;
    }
}

short AuxExpMatch(const char* szText, const char* szPattern) {
    // Null arguments and exceptions give 0, which a caller cannot tell from a plain mismatch.
    if (szText == nullptr || szPattern == nullptr) return 0;
    try {
        return qxaux::ExpMatch(szText, szPattern) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

unsigned long AuxGetSetting(const char* szSection, const char* szKey, unsigned char* pbValue,
                            unsigned long* pulValueLen) {
    if (szSection == nullptr || szKey == nullptr || pulValueLen == nullptr) return AUX_R_ARGUMENTS_BAD;
    try {
        const qxaux::LoadedConfig* config = qxaux::ProcessConfig();
        if (config == nullptr) return AUX_R_FAILED;
        const qxaux::SecureBytes* value = config->secrets.Find(szSection, szKey);
        if (value == nullptr) return AUX_R_NOT_FOUND;
        // The capacity must be saved first, because the next line overwrites it with the real
        // size. The caller thus learns the needed size from a query with a null buffer and also
        // when the buffer is too small.
        unsigned long capacity = *pulValueLen;
        *pulValueLen = value->size();
        if (pbValue == nullptr) return AUX_R_OK;
        if (capacity < value->size()) return AUX_R_BUFFER_TOO_SMALL;
        std::memcpy(pbValue, value->data(), value->size());
        // A terminating zero is added only if there is room, and the reported length does not
        // count it. A 5-byte value in a 6-byte buffer gets one at index 5; in a 5-byte buffer it
        // gets none.
        if (capacity > value->size()) pbValue[value->size()] = 0;
        return AUX_R_OK;
    } catch (...) {
        return AUX_R_FAILED;
    }
}
