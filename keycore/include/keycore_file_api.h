/*
 * keycore_file_api.h - the file and data-object functions of the application.
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 */
#ifndef KEYCORE_FILE_API_H
#define KEYCORE_FILE_API_H

#include "keycore_result.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_FILE_API_H */
