// RsaKeys.cpp - RSA key-pair generation on the key.
#include "keys/RsaKeys.h"

#include <string.h>

#include "attr/AttributesMap.h"
#include "binding/Algorithms.h"
#include "keys/SessionContainer.h"
#include "objects/ContainerMaker.h"
#include "objects/KeyFiles.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"

namespace p11 {

namespace {

// Generates an RSA key pair on the key in a new container and copies modulus and exponent into
// both attribute maps. The template checks come before the first change on the key. The container
// is provisional until Keep: a failed PIN step, generation or attribute copy returns before that,
// and the container is removed again.
constexpr size_t kContainerNameMax = 127;

// The exponent starts at 4 + k, behind the modulus of k bytes: at 132 for 1024 bits, where k is
// 128, and at 260 for 2048 bits.
CK_RV SetModulusValues(CAttributesMap& map, const CK_BYTE* file, CK_ULONG k)
{
    if (CK_RV rv = map.SetAttr(CKA_MODULUS, file + QXA_KEYFILE_VALUE_OFFSET, k)) return rv;
    if (CK_RV rv = map.SetAttr(CKA_PUBLIC_EXPONENT, file + 4 + k, QXA_RSA_KEYFILE_EXP_LEN)) return rv;
    return map.SetAttr_Val(CKA_LOCAL, static_cast<CK_BYTE>(CK_TRUE));
}

}  // namespace

CK_RV ckm_rsa_key_pair_gen(CSession& session, CAttributesMap& publicMap, CAttributesMap& privateMap,
                           GeneratedKeyPair* out)
{
    const CK_ULONG bits = publicMap.GetAttr_Val<CK_ULONG>(CKA_MODULUS_BITS);
    if (bits != 1024 && bits != 2048) return CKR_KEY_SIZE_RANGE;
    if (!publicMap.IsAttrExist(CKA_PUBLIC_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
    const CAttrCopy label = privateMap.GetAttr(CKA_LABEL);
    if (!label) return CKR_TEMPLATE_INCOMPLETE;
    std::string name(static_cast<const char*>(label->pValue), label->ulValueLen);
    // A label may contain NULs or exceed the limit: the four bytes a, b, NUL, c give the name ab,
    // and a label that starts with NUL counts as empty.
    name = name.substr(0, strnlen(name.c_str(), kContainerNameMax));
    const bool sessionPair = IsSessionPair(publicMap, privateMap);
    if (sessionPair)
        name = SessionPairContainerName();
    else if (name.empty())
        name = aux::GenContainerName();
    if (name.empty()) return CKR_GENERAL_ERROR;

    UsageOfKeyPair usage = privateMap.IsSignatureUsage() ? KEY_USAGE_SIGNATURE : KEY_USAGE_EXCHANGE;
    const CAttrCopy id = privateMap.GetAttr(CKA_ID);
    // A CKA_ID ending in #1 or #2 overrides the usage taken from the template: key#2 goes into the
    // exchange half even with signature usage. A mark with nothing before it does not count.
    if (id && id->ulValueLen > 2) {
        const char* tail = static_cast<const char*>(id->pValue) + id->ulValueLen - 2;
        if (memcmp(tail, "#1", 2) == 0) usage = KEY_USAGE_SIGNATURE;
        if (memcmp(tail, "#2", 2) == 0) usage = KEY_USAGE_EXCHANGE;
    }

    const long hDev = session.Device();
    ContainerMaker container(hDev);
    if (CK_RV rv = container.Make(name)) return rv;
    if (CK_RV rv = NonSignPINCache(session)) return rv;
    CK_BYTE file[kPublicKeyFileRoom];
    const CK_ULONG k = bits / 8;
    unsigned long fid = 0;
    if (CK_RV rv = container.GeneratePair(bits == 1024 ? QXA_ASYM_RSA1024 : QXA_ASYM_RSA2048, usage, file,
                                          sizeof file, k + QXA_RSA_KEYFILE_OVERHEAD, &fid))
        return rv;
    if (CK_RV rv = SetModulusValues(publicMap, file, k)) return rv;
    if (CK_RV rv = SetModulusValues(privateMap, file, k)) return rv;
    out->publicKeyFID = fid + 1;
    out->privateKeyFID = fid;
    out->containerIndex = container.Index();
    out->signature = usage == KEY_USAGE_SIGNATURE;
    out->sessionPair = sessionPair;
    out->containerName = name;
    container.Keep();
    return CKR_OK;
}

}  // namespace p11
