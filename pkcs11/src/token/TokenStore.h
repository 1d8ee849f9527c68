// TokenStore.h - the token objects kept on the key, in the key containers
// that the system's other interfaces use too and in the application's
// data-object files:
//
//  - loaded into the object registry when a slot's first session opens
//    (certificates, public keys, data objects, secret keys) and at login
//    (private keys); objects are rebuilt from a container's certificate where
//    no object record was stored;
//  - written when created or changed: an RSA key of 1024 or 2048 bits into
//    a container (its key imported there), a certificate into the container
//    of its private key, everything else into a data-object file;
//  - deleted when destroyed (an RSA private key with its half's certificate
//    and key pair).
//
// What is reported done was done: a write or a delete that fails on the key
// is answered as a failure, a record too long to be read back is refused,
// and the private values of an RSA key never go into its object record.
#ifndef P11_TOKEN_STORE_H
#define P11_TOKEN_STORE_H

#include <memory>

#include "qx_pkcs11.h"

namespace p11 {

class CSession;
class CP11Object;

CK_RV object_mgr_load_token_objects(CSession& session, bool loadPrivate);
// Stores a new token object on the key (its files are its own: a copy of
// another token object never shares them).
CK_RV save_token_object(CSession& session, CP11Object& object);
// Writes the object's record into its file; a private object's data-object
// file is one that only the user reads (newFile: the file ID was just handed
// out, any file found there is made anew).
CK_RV write_pkcs11_object_to_key(long hDev, CP11Object& object, bool newFile = false);
// Removes the object's files from the key, and a public key's container
// when nothing of the application's is left in it.
CK_RV delete_token_object(CSession& session, CP11Object& object);
CK_RV delete_data_object_in_key(long hDev, CP11Object& object);

// The private key of a certificate among the objects the session sees
// (CKA_ID and the certificate's modulus; RSA first, then SM2).
bool find_private_key_object_by_certificate(const CSession& session, const CP11Object& certificate,
                                            std::shared_ptr<CP11Object>* key);

}  // namespace p11

#endif  // P11_TOKEN_STORE_H
