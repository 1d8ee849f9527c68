// SecretPIN.cpp - a secret PIN setting into a protected PIN.
#include "SecretPIN.h"

#include "ProtectedPIN.h"
#include "SecureBuffer.h"
#include "aux_api.h"
#include "qx_binding.h"

// Passes the setting through a stack buffer that is wiped on return; at most 64 bytes get through,
// so Unserialize takes them as plain characters and not as a blob.
bool LoadSecretPIN(const char* key, CProtectedPIN& pin)
{
    if (!AuxGetSetting && !BindAuxGetSetting()) return false;
    unsigned char value[kPinMaxChars + 1] = {};
    qx::ScopedWipe wipe(value, sizeof value);
    unsigned long len = sizeof value - 1;
    if (AuxGetSetting(AUX_SECTION_SECRETS, key, value, &len) != AUX_R_OK || len == 0 || len >= sizeof value)
        return false;
    return pin.Unserialize(value, len) != 0 && !pin.IsEmpty();
}
