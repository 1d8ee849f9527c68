/*
 * keycore_token_api.h - the token and application functions (application set-up, serial number,
 * label, token information, life cycle, random, free space, flags).
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 */
#ifndef KEYCORE_TOKEN_API_H
#define KEYCORE_TOKEN_API_H

#include "keycore_result.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_TOKEN_API_H */
