// Ssl3Derive.cpp - the SSL 3.0 pre-master secret, master secret and key
// block (MAC secrets, write keys, IVs), and the objects made from them.
#include <string.h>

#include <vector>

#include "SecureBuffer.h"
#include "attr/AttributesMap.h"
#include "binding/Algorithms.h"
#include "mechanisms/hmac/HmacBodies.h"
#include "mechanisms/ssl3/Ssl3Mechanisms.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "templates/TemplateEngine.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// Everything derived here comes from one 16-byte step, an MD5 over the secret and a SHA-1 of salt,
// secret and randoms, repeated with a growing salt. The master secret takes three steps and the
// key block as many as its total length needs, after which it is cut into consecutive pieces.
// Secrets stay in local buffers that are wiped on return. Objects are filled first and registered
// last, and handles already registered are destroyed when a later one fails. The order of the two
// randoms differs between the master secret and the key block and must be kept.
constexpr CK_ULONG kSecretLen = 48;
constexpr CK_ULONG kMaxKeyBlock = 416;  // 26 pieces, salts "A" to 26 times "Z"

// A null random is accepted only with length 0, so a null pointer never reaches the hash with a
// length above 0.
bool RandomOk(const CK_BYTE* random, CK_ULONG len)
{
    return random || len == 0;
}

// A new object of the template in derivation mode, with its value (and the
// value length where the key type takes one).
CK_RV MakeDerived(CSession& session, CAttributesMap& map, CK_KEY_TYPE keyType, const CK_BYTE* value, CK_ULONG len,
                  bool setLength, std::shared_ptr<CP11Object>* object)
{
    // The object has no handle yet; that comes from object_mgr_create_final, so a failure in the
    // steps below leaves the caller nothing to destroy.
    if (CK_RV rv = object_mgr_create(session, map, TEMPLATE_DERIVE, CKO_SECRET_KEY, keyType, object)) return rv;
    CK_ATTRIBUTE valueAttr = {CKA_VALUE, const_cast<CK_BYTE*>(value), len};
    // The value is checked in creation mode although the object is made in derivation mode. A
    // refusal here fails the derivation, while a refused value length further down only leaves
    // that attribute out.
    if (CK_RV rv = template_validate_attribute(&valueAttr, CKO_SECRET_KEY, keyType, TEMPLATE_CREATE)) return rv;
    if (CK_RV rv = (*object)->attributes.SetAttr(CKA_VALUE, value, len)) return rv;
    if (!setLength) return CKR_OK;
    CK_ULONG length = len;
    CK_ATTRIBUTE lengthAttr = {CKA_VALUE_LEN, &length, sizeof length};
    // Key types without a value length (the DES family, SM4) keep none.
    if (template_validate_attribute(&lengthAttr, CKO_SECRET_KEY, keyType, TEMPLATE_DERIVE) != CKR_OK) return CKR_OK;
    return (*object)->attributes.SetAttr_Val(CKA_VALUE_LEN, length);
}

// Two objects (client, server) from one usage map and the template;
// registered both, or neither.
CK_RV MakePair(CSession& session, CAttributesMap& usage, const CAttributesMap& tmpl, CK_KEY_TYPE keyType,
               const CK_BYTE* client, const CK_BYTE* server, CK_ULONG len, CK_OBJECT_HANDLE* hClient,
               CK_OBJECT_HANDLE* hServer)
{
    // The joined map is the caller's own usage map, which is changed here and so serves one pair
    // only.
    if (CK_RV rv = usage.Join(tmpl)) return rv;
    // The key type and the value come from the arguments, not from the template. Otherwise a
    // template for write keys would pass its key type on to the MAC secrets, which are generic
    // secrets.
    usage.RemoveAttr(CKA_KEY_TYPE);
    usage.RemoveAttr(CKA_VALUE);
    usage.RemoveAttr(CKA_VALUE_LEN);
    std::shared_ptr<CP11Object> clientKey, serverKey;
    // Both objects are complete before the first is registered, so a bad value for either leaves
    // no handle behind.
    if (CK_RV rv = MakeDerived(session, usage, keyType, client, len, true, &clientKey)) return rv;
    if (CK_RV rv = MakeDerived(session, usage, keyType, server, len, true, &serverKey)) return rv;
    CK_OBJECT_HANDLE first = CK_INVALID_HANDLE, second = CK_INVALID_HANDLE;
    if (CK_RV rv = object_mgr_create_final(session, clientKey, &first)) return rv;
    if (CK_RV rv = object_mgr_create_final(session, serverKey, &second)) {
        // The client object already has a handle, so it is destroyed to keep the pair whole. The
        // caller's handles are written only after both registrations.
        object_mgr_destroy_object(session, first);
        return rv;
    }
    *hClient = first;
    *hServer = second;
    return CKR_OK;
}

// Sets the usage flags for one kind of key: MAC secrets may sign and verify, write keys may
// encrypt and decrypt, and the other kind's pair is switched off explicitly. Both kinds may
// derive, and neither may wrap or unwrap.
CK_RV Usage(CAttributesMap& map, bool mac)
{
    const CK_ATTRIBUTE_TYPE on[] = {mac ? CKA_SIGN : CKA_ENCRYPT, mac ? CKA_VERIFY : CKA_DECRYPT, CKA_DERIVE};
    const CK_ATTRIBUTE_TYPE off[] = {mac ? CKA_ENCRYPT : CKA_SIGN, mac ? CKA_DECRYPT : CKA_VERIFY, CKA_WRAP,
                                     CKA_UNWRAP};
    for (CK_ATTRIBUTE_TYPE t : on)
        if (CK_RV rv = map.SetAttr_Val(t, static_cast<CK_BYTE>(CK_TRUE))) return rv;
    for (CK_ATTRIBUTE_TYPE t : off)
        if (CK_RV rv = map.SetAttr_Val(t, static_cast<CK_BYTE>(CK_FALSE))) return rv;
    return CKR_OK;
}

// Reduces a flag to exactly CK_TRUE or CK_FALSE, so two flags can be compared or negated without
// other nonzero values getting in the way.
CK_BYTE FlagOf(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type)
{
    return map.GetAttr_Val<CK_BYTE>(type) == CK_TRUE ? CK_TRUE : CK_FALSE;
}

}  // namespace

// MD5 over up to three parts in the given order. A null first part counts as empty whatever its
// length, which is how callers leave out a leading secret.
CK_RV ssl3_md5_only(CSession& session, const CK_BYTE* first, CK_ULONG firstLen, const CK_BYTE* second,
                    CK_ULONG secondLen, const CK_BYTE* third, CK_ULONG thirdLen, CK_BYTE out[16])
{
    const HashPart parts[] = {{first, first ? firstLen : 0}, {second, secondLen}, {third, thirdLen}};
    CK_ULONG len = 16;
    return DigestParts(session, CKM_MD5, parts, 3, out, &len);
}

// Computes MD5(secret || SHA-1(salt || secret || first random || second random)), giving 16 bytes.
// The secret carries no length argument and must be 48 bytes. The caller chooses which random
// comes first.
CK_RV ssl3_sha_then_md5(CSession& session, const CK_BYTE* secret, const CK_BYTE* firstRandom, CK_ULONG firstLen,
                        const CK_BYTE* secondRandom, CK_ULONG secondLen, const CK_BYTE* salt, CK_ULONG saltLen,
                        CK_BYTE out[16])
{
    CK_BYTE sha[20];
    qx::ScopedWipe wipe(sha, sizeof sha);
    const HashPart shaParts[] = {{salt, saltLen}, {secret, kSecretLen}, {firstRandom, firstLen}, {secondRandom, secondLen}};
    CK_ULONG shaLen = sizeof sha;
    if (CK_RV rv = DigestParts(session, CKM_SHA_1, shaParts, 4, sha, &shaLen)) return rv;
    return ssl3_md5_only(session, nullptr, 0, secret, kSecretLen, sha, sizeof sha, out);
}

CK_RV ckm_ssl3_pre_master_key_gen(CAttributesMap& map, const CK_MECHANISM* pMechanism)
{
    if (!pMechanism || !pMechanism->pParameter || pMechanism->ulParameterLen != sizeof(CK_VERSION))
        return CKR_MECHANISM_PARAM_INVALID;
    const CK_VERSION* version = static_cast<const CK_VERSION*>(pMechanism->pParameter);
    CK_BYTE secret[kSecretLen];
    qx::ScopedWipe wipe(secret, sizeof secret);
    // All 48 bytes are filled at random, then the first two are overwritten with the version,
    // leaving 46 random bytes. For version 3.0 the secret starts with 3, 0.
    if (!alg::Random(secret, sizeof secret)) return CKR_FUNCTION_FAILED;
    secret[0] = version->major;
    secret[1] = version->minor;
    // Only the attribute map is filled here; no object is created and no handle given out.
    if (CK_RV rv = map.SetAttr(CKA_VALUE, secret, sizeof secret)) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_VALUE_LEN, kSecretLen)) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_GENERIC_SECRET))) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_SECRET_KEY))) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_LOCAL, static_cast<CK_BYTE>(CK_TRUE))) return rv;
    return map.SetAttr_Val(CKA_DERIVE, static_cast<CK_BYTE>(CK_TRUE));
}

CK_RV ckm_ssl3_master_key_derive(CSession& session, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                 CAttributesMap& tmpl, CK_OBJECT_HANDLE* phKey)
{
    if (!pMechanism || !phKey) return CKR_FUNCTION_FAILED;
    if (!pMechanism->pParameter || pMechanism->ulParameterLen != sizeof(CK_SSL3_MASTER_KEY_DERIVE_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    const auto* params = static_cast<const CK_SSL3_MASTER_KEY_DERIVE_PARAMS*>(pMechanism->pParameter);
    const CK_SSL3_RANDOM_DATA& randoms = params->RandomInfo;
    if (!RandomOk(randoms.pClientRandom, randoms.ulClientRandomLen) ||
        !RandomOk(randoms.pServerRandom, randoms.ulServerRandomLen))
        return CKR_MECHANISM_PARAM_INVALID;
    std::shared_ptr<CP11Object> base = SessionObject(session, hBaseKey);
    if (!base) return CKR_OBJECT_HANDLE_INVALID;
    const CAttrCopy value = base->attributes.GetAttr(CKA_VALUE);
    // ssl3_sha_then_md5 reads 48 bytes without a check of its own, so the length is settled here.
    if (!value || !value->pValue || value->ulValueLen != kSecretLen) return CKR_FUNCTION_FAILED;
    // Nothing is filled in for the caller: the template has to state the class, the generic key
    // type and a length of 48 itself.
    if (tmpl.GetClass() != CKO_SECRET_KEY || tmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) != CKK_GENERIC_SECRET ||
        tmpl.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN) != kSecretLen)
        return CKR_TEMPLATE_INCONSISTENT;

    CK_BYTE preMaster[kSecretLen], master[kSecretLen];
    qx::ScopedWipe wipePre(preMaster, sizeof preMaster), wipeMaster(master, sizeof master);
    memcpy(preMaster, value->pValue, kSecretLen);
    static const char* const kSalts[] = {"A", "BB", "CCC"};
    // Three 16-byte pieces make up the 48 bytes. The salt length is i + 1, without the terminating
    // zero, so the second round hashes the two bytes "BB" and fills bytes 16 to 31. Here the
    // client random comes before the server random.
    for (int i = 0; i < 3; ++i) {
        if (CK_RV rv = ssl3_sha_then_md5(session, preMaster, randoms.pClientRandom, randoms.ulClientRandomLen,
                                         randoms.pServerRandom, randoms.ulServerRandomLen,
                                         reinterpret_cast<const CK_BYTE*>(kSalts[i]), static_cast<CK_ULONG>(i + 1),
                                         master + 16 * i))
            return rv;
    }
    std::shared_ptr<CP11Object> key;
    if (CK_RV rv = object_mgr_create(session, tmpl, TEMPLATE_DERIVE, CKO_SECRET_KEY, CKK_GENERIC_SECRET, &key))
        return rv;
    CAttributesMap& attrs = key->attributes;
    if (CK_RV rv = attrs.SetAttr(CKA_VALUE, master, sizeof master)) return rv;
    if (CK_RV rv = attrs.SetAttr_Val(CKA_VALUE_LEN, kSecretLen)) return rv;
    const CAttributesMap& b = base->attributes;
    // The history flags below are worked out from these attributes, so a missing one is an error
    // rather than a silent false.
    if (!b.IsAttrExist(CKA_ALWAYS_SENSITIVE) || !b.IsAttrExist(CKA_NEVER_EXTRACTABLE)) return CKR_FUNCTION_FAILED;
    if (!attrs.IsAttrExist(CKA_SENSITIVE) || !attrs.IsAttrExist(CKA_EXTRACTABLE)) return CKR_FUNCTION_FAILED;
    // The new key counts as always sensitive only if the base key does and the new key is
    // sensitive itself. A base with the flag and a template with CKA_SENSITIVE false give false.
    const CK_BYTE alwaysSensitive = FlagOf(b, CKA_ALWAYS_SENSITIVE) ? FlagOf(attrs, CKA_SENSITIVE) : CK_FALSE;
    // Likewise, never extractable needs the flag on the base key and a new key that is not
    // extractable.
    const CK_BYTE neverExtractable =
        FlagOf(b, CKA_NEVER_EXTRACTABLE) ? static_cast<CK_BYTE>(!FlagOf(attrs, CKA_EXTRACTABLE)) : CK_FALSE;
    if (CK_RV rv = attrs.SetAttr_Val(CKA_ALWAYS_SENSITIVE, alwaysSensitive)) return rv;
    if (CK_RV rv = attrs.SetAttr_Val(CKA_NEVER_EXTRACTABLE, neverExtractable)) return rv;
    // Registration comes last, after the history flags are set, so no handle exists for a key with
    // unfinished attributes.
    return object_mgr_create_final(session, key, phKey);
}

CK_RV ckm_ssl3_key_and_mac_derive(CSession& session, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                  CAttributesMap& tmpl)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    if (!pMechanism->pParameter || pMechanism->ulParameterLen != sizeof(CK_SSL3_KEY_MAT_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    const auto* params = static_cast<const CK_SSL3_KEY_MAT_PARAMS*>(pMechanism->pParameter);
    CK_SSL3_KEY_MAT_OUT* returned = params->pReturnedKeyMaterial;
    if (!returned) return CKR_MECHANISM_PARAM_INVALID;
    const CK_SSL3_RANDOM_DATA& randoms = params->RandomInfo;
    if (!RandomOk(randoms.pClientRandom, randoms.ulClientRandomLen) ||
        !RandomOk(randoms.pServerRandom, randoms.ulServerRandomLen))
        return CKR_MECHANISM_PARAM_INVALID;

    std::shared_ptr<CP11Object> base = SessionObject(session, hBaseKey);
    if (!base) return CKR_OBJECT_HANDLE_INVALID;
    const CAttrCopy value = base->attributes.GetAttr(CKA_VALUE);
    // The master secret is exactly 48 bytes: a shorter value is not filled up.
    if (!value || !value->pValue || value->ulValueLen != kSecretLen) return CKR_FUNCTION_FAILED;
    const CAttributesMap& b = base->attributes;
    const CK_ATTRIBUTE_TYPE history[] = {CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};
    // These flags must exist on the base key because the template is compared with them further
    // down.
    for (CK_ATTRIBUTE_TYPE t : history)
        if (!b.IsAttrExist(t)) return CKR_FUNCTION_FAILED;
    const bool exportable = params->bIsExport != CK_FALSE;
    // An exportable IV is cut from a single 16-byte MD5 result, hence the limit of 128 bits.
    if (exportable && params->ulIVSizeInBits > 128) return CKR_MECHANISM_PARAM_INVALID;
    // The four keys have to carry the same sensitivity and extractability as the master secret; a
    // template that differs in one of the flags is refused.
    for (CK_ATTRIBUTE_TYPE t : history)
        if (FlagOf(tmpl, t) != FlagOf(b, t)) return CKR_TEMPLATE_INCONSISTENT;
    if (tmpl.GetClass() != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    if (!tmpl.IsAttrExist(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    const CK_KEY_TYPE keyType = tmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);

    // Rounds bits up to bytes, so 40 bits give 5 and 1 bit gives 1. Sizes above 3328 bits become
    // 417, which keeps the additions from wrapping and still pushes the total over the limit.
    auto bytesOf = [](CK_ULONG bits) { return bits > 8 * kMaxKeyBlock ? kMaxKeyBlock + 1 : (bits + 7) / 8; };
    const CK_ULONG mac = bytesOf(params->ulMacSizeInBits);
    CK_ULONG key = bytesOf(params->ulKeySizeInBits);
    const CK_ULONG iv = bytesOf(params->ulIVSizeInBits);
    // With 16-byte MAC secrets, 16-byte keys and 8-byte IVs the total is 32 + 32 + 16 = 80.
    // Exportable IVs are made from the randoms alone and take no room in the block.
    const CK_ULONG total = 2 * mac + 2 * key + (exportable ? 0 : 2 * iv);
    if (total > kMaxKeyBlock) return CKR_FUNCTION_FAILED;

    CK_BYTE master[kSecretLen];
    qx::ScopedWipe wipeMaster(master, sizeof master);
    memcpy(master, value->pValue, kSecretLen);
    CK_BYTE block[kMaxKeyBlock];
    qx::ScopedWipe wipeBlock(block, sizeof block);
    // A total of 80 takes five pieces, with salts "A" to "EEEEE"; a total of 72 takes five as well
    // and leaves the last 8 bytes unused. At 416 the 26th piece ends exactly at the end of the
    // block. The server random comes first here, the reverse of the master secret.
    for (CK_ULONG piece = 0; piece * 16 < total; ++piece) {
        CK_BYTE salt[26];
        memset(salt, static_cast<int>('A' + piece), sizeof salt);
        if (CK_RV rv = ssl3_sha_then_md5(session, master, randoms.pServerRandom, randoms.ulServerRandomLen,
                                         randoms.pClientRandom, randoms.ulClientRandomLen, salt, piece + 1,
                                         block + 16 * piece))
            return rv;
    }
    // The order of the pieces is fixed: client before server for the MAC secrets, then the keys,
    // then the IVs. In the 80-byte example they start at 0, 16, 32, 48, 64 and 72.
    const CK_BYTE* clientMac = block;
    const CK_BYTE* serverMac = clientMac + mac;
    const CK_BYTE* clientKey = serverMac + mac;
    const CK_BYTE* serverKey = clientKey + key;
    CK_BYTE clientIv[16] = {0}, serverIv[16] = {0};
    CK_BYTE exportClient[16], exportServer[16];
    qx::ScopedWipe wipeC(exportClient, sizeof exportClient), wipeS(exportServer, sizeof exportServer);
    if (!exportable) {
        // The local IV buffers hold 16 bytes, and without export this is the check that bounds iv
        // before the copies.
        if (iv > sizeof clientIv && iv) return CKR_MECHANISM_PARAM_INVALID;
        memcpy(clientIv, serverKey + key, iv);
        memcpy(serverIv, serverKey + key + iv, iv);
    } else {
        // For export the key from the block is only an ingredient: the final client key is MD5(key
        // || client random || server random), and the server key uses the randoms the other way
        // round.
        if (CK_RV rv = ssl3_md5_only(session, clientKey, key, randoms.pClientRandom, randoms.ulClientRandomLen,
                                     randoms.pServerRandom, randoms.ulServerRandomLen, exportClient))
            return rv;
        if (CK_RV rv = ssl3_md5_only(session, serverKey, key, randoms.pServerRandom, randoms.ulServerRandomLen,
                                     randoms.pClientRandom, randoms.ulClientRandomLen, exportServer))
            return rv;
        clientKey = exportClient;
        serverKey = exportServer;
        // The final keys are whole MD5 results, so a 5-byte export key becomes a 16-byte object
        // value. The hashes above still need the old length.
        key = 16;
        if (iv) {
            CK_BYTE full[16];
            // The IVs are hashed from the randoms alone, without a secret, which is why the first
            // part is null.
            if (CK_RV rv = ssl3_md5_only(session, nullptr, 0, randoms.pClientRandom, randoms.ulClientRandomLen,
                                         randoms.pServerRandom, randoms.ulServerRandomLen, full))
                return rv;
            memcpy(clientIv, full, iv);
            if (CK_RV rv = ssl3_md5_only(session, nullptr, 0, randoms.pServerRandom, randoms.ulServerRandomLen,
                                         randoms.pClientRandom, randoms.ulClientRandomLen, full))
                return rv;
            memcpy(serverIv, full, iv);
        }
    }

    CK_OBJECT_HANDLE hClientMac = 0, hServerMac = 0, hClientKey = 0, hServerKey = 0;
    // Each pair gets its own map, since MakePair merges the template into the one it is given.
    CAttributesMap macUsage, keyUsage;
    if (CK_RV rv = Usage(macUsage, true)) return rv;
    if (CK_RV rv = Usage(keyUsage, false)) return rv;
    // The MAC secrets are generic secrets whatever key type the template names; that type applies
    // to the write keys only.
    if (CK_RV rv = MakePair(session, macUsage, tmpl, CKK_GENERIC_SECRET, clientMac, serverMac, mac, &hClientMac,
                            &hServerMac))
        return rv;
    if (CK_RV rv = MakePair(session, keyUsage, tmpl, keyType, clientKey, serverKey, key, &hClientKey, &hServerKey)) {
        // The MAC secrets made just before go with the failure.
        object_mgr_destroy_object(session, hClientMac);
        object_mgr_destroy_object(session, hServerMac);
        return rv;
    }
    // The caller's structure is filled only once all four objects are registered, so a failure
    // leaves it unchanged.
    returned->hClientMacSecret = hClientMac;
    returned->hServerMacSecret = hServerMac;
    returned->hClientKey = hClientKey;
    returned->hServerKey = hServerKey;
    if (iv && !exportable) {
        // An IV pointer may be null and is then skipped; otherwise the buffer behind it must hold
        // iv bytes.
        if (returned->pIVClient) memcpy(returned->pIVClient, clientIv, iv);
        if (returned->pIVServer) memcpy(returned->pIVServer, serverIv, iv);
    } else if (iv) {
        if (returned->pIVClient) memcpy(returned->pIVClient, clientIv, iv);
        if (returned->pIVServer) memcpy(returned->pIVServer, serverIv, iv);
    }
    return CKR_OK;
}

}  // namespace p11
