/*
 * keycore_result.h - results of the token manager and the key-model plug-in:
 * the key's status word (CardStatusWord), the KeyCoreResult type with the
 * PKCS#11 values it uses (its own KCR_ values are keycore_values.h's), the
 * one status-word table TransSCardSW and the APDU helpers every command
 * builder uses. Compiled into libkeycore and libkeymodel_sm2v1 (target
 * keycore_apdu).
 */
#ifndef KEYCORE_RESULT_H
#define KEYCORE_RESULT_H

/* The token manager's value sets: KCR_ results, KCE_ events, PIN roles, file kinds. */
#include "keycore_values.h"

/* The key's 16-bit status word SW1 SW2 (as an unsigned long). */
typedef unsigned long CardStatusWord;
/* Result of every ND and QX function and of the plug-in's functions. */
typedef unsigned long KeyCoreResult;

#define SW_SUCCESS 0x9000UL
/* 0x1XXX: XXX more response bytes wait on the key (GET RESPONSE). */
#define SW_IS_MORE_DATA(sw) (((sw) & 0xF000UL) == 0x1000UL && (sw) <= 0xFFFFUL)
/* 0x2XXX in a READ BINARY answer: XXX bytes of the file remain. */
#define SW_IS_REMAINING(sw) (((sw) & 0xF000UL) == 0x2000UL && (sw) <= 0xFFFFUL)
/* A PIN command's answers: 0x63C0 and 0x6983 a locked PIN; 0x63Cx (x from
 * 1 to 15) a wrong PIN with x tries left. */
#define SW_IS_PIN_LOCKED(sw) ((sw) == 0x63C0UL || (sw) == 0x6983UL)
#define SW_IS_WRONG_PIN(sw) (((sw) & 0xFFF0UL) == 0x63C0UL && (sw) != 0x63C0UL && (sw) <= 0xFFFFUL)
#define SW_PIN_TRIES_LEFT(sw) ((sw) & 0x0FUL)

/* The PIN status record, the two bytes of the key's PIN-status command for
 * one PIN: byte 0 the retry limit (high four bits) and the tries left (low
 * four bits, 0 = locked); byte 1 is 1 once the PIN has been changed from
 * its default. */
#define PIN_STATUS_LEN 2u
#define PIN_STATUS_TRIES_LEFT(record) ((record)[0] & 0x0Fu)
#define PIN_STATUS_RETRY_LIMIT(record) (((record)[0] >> 4) & 0x0Fu)
#define PIN_STATUS_CHANGED(record) ((record)[1] == 1)

#define CKR_OK 0x0UL
#define CKR_CANCEL 0x1UL
#define CKR_HOST_MEMORY 0x2UL
#define CKR_GENERAL_ERROR 0x5UL
#define CKR_FUNCTION_FAILED 0x6UL
#define CKR_ARGUMENTS_BAD 0x7UL
#define CKR_NO_EVENT 0x8UL
#define CKR_DEVICE_ERROR 0x30UL
#define CKR_DEVICE_MEMORY 0x31UL
#define CKR_DEVICE_REMOVED 0x32UL
#define CKR_FUNCTION_NOT_SUPPORTED 0x54UL
#define CKR_PIN_INCORRECT 0xA0UL
#define CKR_PIN_LOCKED 0xA4UL
#define CKR_SIGNATURE_INVALID 0xC0UL
#define CKR_TOKEN_NOT_PRESENT 0xE0UL

/* Translates a status word into a KeyCoreResult; a value that already is
 * one (above 0xFFFF or below 0x200) passes unchanged. */
KeyCoreResult TransSCardSW(unsigned long sw);

/* Writes the Lc/Le field at p (the P3 position): one byte below 256, else
 * 00 and two bytes high first. Returns the header length so far, 5 or 7. */
unsigned long SetApduLC(unsigned char* p, unsigned long n);

/* n bytes as 2n lower-case hexadecimal characters and a NUL; returns 2n. */
int AscToHex(char* szOut, const char* pbIn, int n);

#endif /* KEYCORE_RESULT_H */
