// EccKeys.cpp - EC key-pair generation on the key.
#include "EccKeys.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "Algorithms.h"
#include "AttributesMap.h"
#include "ContainerMaker.h"
#include "EccMechanisms.h"
#include "KeyCore.h"
#include "KeyFiles.h"
#include "Login.h"
#include "Session.h"
#include "SessionContainer.h"

namespace p11 {

namespace {

// Generates an EC key pair inside a container of its own and copies the values of the public-key
// file into both attribute maps. The template checks come first, so a wrong size or a lacking
// label changes nothing on the key. The PIN step, the container and the generation then follow in
// that order, and the caller's result is filled in last. Until Keep is called the container is
// provisional, and an error return gives it up again.
constexpr size_t kContainerNameMax = 16;
constexpr CK_ULONG kPublicKeyFileRoom = 64;
constexpr CK_ULONG kKeyFileExponent = 3;

// ECC_GenKey_SetN: the values of the public-key file (bits / 8 + 7 bytes)
// in a map, the same way an RSA key's are.
CK_RV ECC_GenKey_SetN(CAttributesMap& map, const CK_BYTE* file, CK_ULONG bits)
{
    // For 256 bits k is 32: the file has 39 bytes, with the modulus value at 2 to 33 and the
    // exponent value at 36 to 38.
    const CK_ULONG k = bits / 8;
    if (CK_RV rv = map.SetAttr(CKA_MODULUS, file + 2, k)) return rv;
    if (CK_RV rv = map.SetAttr(CKA_PUBLIC_EXPONENT, file + 4 + k, kKeyFileExponent)) return rv;
    return map.SetAttr_Val(CKA_LOCAL, static_cast<CK_BYTE>(CK_TRUE));
}

}  // namespace

CK_RV ckm_ecc_key_pair_gen(CSession& session, CAttributesMap& publicMap, CAttributesMap& privateMap,
                           GeneratedKeyPair* out)
{
    const CK_ULONG bits = publicMap.GetAttr_Val<CK_ULONG>(CKA_MODULUS_BITS);
    if (bits != 192 && bits != 256 && bits != 384) return CKR_KEY_SIZE_RANGE;
    const CAttrCopy label = privateMap.GetAttr(CKA_LABEL);
    if (!label) return CKR_TEMPLATE_INCOMPLETE;
    const char* text = static_cast<const char*>(label->pValue);
    // The name ends at the first NUL or after 16 bytes; strnlen is also bounded by ulValueLen,
    // because a label need not be NUL-terminated.
    std::string name(text ? text : "", text ? strnlen(text, std::min<CK_ULONG>(label->ulValueLen, kContainerNameMax)) : 0);
    const bool sessionPair = IsSessionPair(publicMap, privateMap);
    if (sessionPair)
        name = SessionPairContainerName();
    else if (name.empty())
        name = aux::GenContainerName();
    if (name.empty()) return CKR_GENERAL_ERROR;
    const UsageOfKeyPair usage = privateMap.IsSignatureUsage() ? KEY_USAGE_SIGNATURE : KEY_USAGE_EXCHANGE;

    // token_ecc_generate_keypair: the PIN first, then the container.
    if (CK_RV rv = NonSignPINCache(session)) return rv;
    const long hDev = session.Device();
    ContainerMaker container(hDev);
    if (CK_RV rv = container.Make(name)) return rv;
    CK_BYTE file[kPublicKeyFileRoom];
    unsigned long fid = 0;
    if (CK_RV rv = container.GeneratePair(EccAlgorithmOf(bits), usage, file, sizeof file, bits / 8 + 7, &fid))
        return rv;
    if (CK_RV rv = ECC_GenKey_SetN(publicMap, file, bits)) return rv;
    if (CK_RV rv = ECC_GenKey_SetN(privateMap, file, bits)) return rv;
    // The generation answers the private-key file's identifier; the public-key file has the next
    // one.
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
