// KeyCommands.h - the key's asymmetric-key commands: on-key RSA and SM2 key
// generation, RSA signing, verification and decryption, SM2 encryption and
// decryption, key-pair and session-key import. Results are status words,
// or KeyCoreResult values for failures found before or after the command.
// Every answer of the key is bounded before it is copied to the caller.
#ifndef KEYMODEL_KEY_COMMANDS_H
#define KEYMODEL_KEY_COMMANDS_H

#include <cstddef>

#include "qxa_ids.h"

// PKCS#1 v1.5 unpadding of a block (types 00, 01, 02, at least 8 padding
// bytes); false when the block is not one. output holds length bytes.
bool RemovePadding(const unsigned char* block, std::size_t length, unsigned char* output, std::size_t* outputLength);

// PKCS#1 v1.5 encryption unpadding (type 02 only, at least 8 padding
// bytes), looking at every byte of the block whatever it finds.
bool RemoveEncryptionPadding(const unsigned char* block, std::size_t length, unsigned char* output,
                             std::size_t* outputLength);

unsigned long GenerateRSAKey(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use, unsigned char* pub,
                             unsigned long* pubLen, short showWait);
unsigned long GenerateSM2Key(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use, unsigned char* pub,
                             unsigned long* pubLen, short showWait);
unsigned long RSASign(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* block, unsigned long len,
                      unsigned char* sig, unsigned long* sigLen);
unsigned long RSAVerify(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* expected,
                        unsigned long expectedLen, const unsigned char* sig);
// *ptLen, *outLen of the decryption and encryption functions: room in,
// length out (KCR_BUFFER_TOO_SMALL and the length needed when the result does
// not fit).
// RSA decryption answers 0x6B00 for every block that is no type-02 block.
unsigned long RSADecrypt(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* ct, unsigned long len,
                         unsigned char* pt, unsigned long* ptLen);
unsigned long SM2Encrypt(long hDev, unsigned char fid, const unsigned char* pt, unsigned long len, unsigned char* out,
                         unsigned long* outLen);
unsigned long SM2Decrypt(long hDev, unsigned char fid, const unsigned char* ct, unsigned long len, unsigned char* out,
                         unsigned long* outLen);
unsigned long ImportKeyPair(long hDev, bool rsa, unsigned int wrapAlg, unsigned char fid, unsigned int form,
                            const unsigned char* data, unsigned long len, unsigned int dataType);
unsigned long ImportSM2KeyPlain(long hDev, unsigned char fid, const void* keyRecord);
unsigned long ImportSessionKey(long hDev, QXA_AsymAID alg, unsigned char fid, const unsigned char* wrapped,
                               unsigned long len);

#endif
