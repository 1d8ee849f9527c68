// PinCommands.cpp - PIN verification, change, unblock and status on the key.
// Proofs use SM4 and SHA-256 through the protected PIN; the plain PIN never
// leaves the CProtectedPIN except inside the proof computations.
#include "PinCommands.h"

#include <string.h>

#include "ApduMac.h"
#include "PluginState.h"
#include "ProtectedPIN.h"
#include "SecureBuffer.h"

namespace {

constexpr unsigned long kChallengeLen = kPinChallengeLen;
constexpr std::size_t kRespBufferLen = 2048 + 7;

unsigned long GetChallenge(long hDev, unsigned char* challenge)
{
    if (!g_callbackFunction.SCardGetChallenge) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardGetChallenge(hDev, kChallengeLen, challenge);
}

unsigned long Send(long hDev, unsigned char* cmd, unsigned long cmdLen)
{
    qx::SecureBytes resp(kRespBufferLen);
    unsigned long respLen = 0;
    return PluginTransmit(hDev, cmd, cmdLen, resp.data(), &respLen);
}

// 84 INS P1 P2 Lc proof MAC: the proof from authPIN carrying newPIN, the MAC
// keyed with the first 16 bytes of SHA-256 over authPIN, the challenge as IV.
unsigned long SendPINProof(long hDev, unsigned char ins, unsigned char p1, unsigned char p2, CProtectedPIN& authPIN,
                           CProtectedPIN& newPIN, unsigned char* challenge)
{
    unsigned char cmd[kPinProofCommandRoom] = {0x84, ins, p1, p2};
    qx::ScopedWipe wipeCmd(cmd, sizeof cmd);
    const unsigned long proofLen = authPIN.GetChallengeResponse_ChangePIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge,
                                                                          kChallengeLen, &newPIN, cmd + 5);
    const unsigned long cmdLen = SealPinProofCommand(authPIN, challenge, cmd, proofLen);
    if (cmdLen == 0) return CKR_GENERAL_ERROR;
    return Send(hDev, cmd, cmdLen);
}

}  // namespace

unsigned long SealPinProofCommand(CProtectedPIN& authPIN, const unsigned char* challenge, unsigned char* cmd,
                                  unsigned long proofLen)
{
    if (proofLen == 0 || proofLen > kPinProofMax) return 0;
    cmd[4] = static_cast<unsigned char>(proofLen + kPinMacLen);
    unsigned char digest[128] = {};
    qx::ScopedWipe wipeDigest(digest, sizeof digest);
    if (!authPIN.GetDigest(QXA_HASH_SHA256, digest)) return 0;
    unsigned char mac[16] = {};
    if (!GenAPDU_MAC(QXA_SYMM_SM4, challenge, static_cast<int>(kPinChallengeLen), digest, 16, cmd,
                     static_cast<int>(5 + proofLen), mac))
        return 0;
    memcpy(cmd + 5 + proofLen, mac, kPinMacLen);
    return 5 + proofLen + kPinMacLen;
}

unsigned long PinVerify(long hDev, unsigned char role, CProtectedPIN* pin)
{
    if (!CheckedSlot(hDev) || !pin) return CKR_ARGUMENTS_BAD;
    unsigned char challenge[kChallengeLen] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof challenge);
    const unsigned long sw = GetChallenge(hDev, challenge);
    if (sw != SW_SUCCESS) return sw;

    unsigned char cmd[5 + 2 * kChallengeLen] = {0x00, 0x20, 0x01, role, 2 * kChallengeLen};
    qx::ScopedWipe wipeCmd(cmd, sizeof cmd);
    // A proof that could not be computed is never sent: the key would count
    // it as a wrong PIN.
    if (pin->GetChallengeResponse_VerifyPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge, kChallengeLen, cmd + 5) !=
            kChallengeLen ||
        pin->GetEncedPin(QXA_SYMM_SM4, challenge, kChallengeLen, cmd + 5 + kChallengeLen) != kChallengeLen)
        return CKR_GENERAL_ERROR;
    return Send(hDev, cmd, sizeof cmd);
}

// Both PINs are the caller's: the token manager's PIN procedures obtain a
// PIN that was not given (cache, dialog, the default of a factory-new
// application). None is ever read from a file of the key.
unsigned long PinChange(long hDev, unsigned char role, CProtectedPIN* oldPIN, CProtectedPIN* newPIN)
{
    if (!CheckedSlot(hDev) || !oldPIN || oldPIN->IsEmpty() || !newPIN || newPIN->IsEmpty()) return CKR_ARGUMENTS_BAD;
    unsigned char challenge[kChallengeLen] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof challenge);
    if (GetChallenge(hDev, challenge) != SW_SUCCESS) return CKR_GENERAL_ERROR;
    return SendPINProof(hDev, 0x24, 0x00, role, *oldPIN, *newPIN, challenge);
}

unsigned long PinUnlock(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* soPIN,
                        CProtectedPIN* newUserPIN)
{
    if (!CheckedSlot(hDev) || !soPIN || soPIN->IsEmpty() || !newUserPIN || newUserPIN->IsEmpty())
        return CKR_ARGUMENTS_BAD;
    unsigned char challenge[kChallengeLen] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof challenge);
    const unsigned long sw = GetChallenge(hDev, challenge);
    if (sw != SW_SUCCESS) return sw;
    return SendPINProof(hDev, 0x2C, p1, p2, *soPIN, *newUserPIN, challenge);
}

unsigned long PinStatus(long hDev, unsigned char role, unsigned char* record)
{
    if (!CheckedSlot(hDev) || !record) return CKR_ARGUMENTS_BAD;
    unsigned char cmd[5] = {0x00, 0x20, 0x80, role, 0x00};
    unsigned char resp[kRespBufferLen];
    unsigned long respLen = 0;
    const unsigned long sw = PluginTransmit(hDev, cmd, sizeof cmd, resp, &respLen);
    if (sw != SW_SUCCESS) return sw;
    // A short answer is a misbehaving key, not a status record.
    if (respLen < 2 || respLen > sizeof resp) return CKR_DEVICE_ERROR;
    record[0] = resp[0];
    record[1] = resp[1];
    return sw;
}
