/*
 * keycore_key_api.h - the key and signing functions (key pairs, sign, verify, encrypt,
 * decrypt, key exchange, session keys, symmetric operations on the key).
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 */
#ifndef KEYCORE_KEY_API_H
#define KEYCORE_KEY_API_H

#include "keycore_result.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_KEY_API_H */
