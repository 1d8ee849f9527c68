// TradeSign.h - signing in up to three steps for the token manager's
// QXAsymSign: the signing input (and whether it is a transaction), the
// transaction text sent to a key with a display, and the wait for the
// user's confirmation on the key with the fetch of its signature.
// Results are KeyCoreResult values (0 = done), translated with TransSCardSW.
#ifndef KEYMODEL_TRADE_SIGN_H
#define KEYMODEL_TRADE_SIGN_H

#include "keycore_result.h"
#include "qxa_ids.h"

class CProtectedPIN;

// With a null output only *outputLength (and *isTrade) are set; otherwise
// *outputLength is the room of output on entry and the length written.
unsigned long AsymSignPrepare(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned int use,
                              unsigned long fid, CProtectedPIN* pin, unsigned int inputType,
                              const unsigned char* data, unsigned long length, unsigned char* output,
                              unsigned long* outputLength, short* isTrade);
unsigned long AsymSignProcTrade(long hDev, const unsigned char* data, unsigned long length);
// *signatureLength: room of signature in (ignored when it is null), length out.
unsigned long AsymSignGetTradeSignature(long hDev, unsigned char* signature, unsigned long* signatureLength);

short IsTradeSign(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned int use, const unsigned char* data,
                  unsigned long length, unsigned long* language);
// 1 while the user PIN is still the one the application was created with.
short IsDefaultPin(long hDev);
// The PIN change dialog for a user PIN that is still the initial one.
unsigned long ForceChangePin(long hDev);

#endif
