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

unsigned long GetChallenge(long hDev, unsigned char* challenge)
{
    if (!g_callbackFunction.SCardGetChallenge) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardGetChallenge(hDev, kChallengeLen, challenge);
}

unsigned long Send(long hDev, keycore::Command& cmd)
{
    keycore::Response resp;
    return PluginTransmit(hDev, cmd, resp);
}

// 84 INS P1 P2 Lc proof MAC: the proof from authPIN carrying newPIN, the MAC
// keyed with the first 16 bytes of SHA-256 over authPIN, the challenge as IV.
unsigned long SendPINProof(long hDev, unsigned char ins, unsigned char p1, unsigned char p2, CProtectedPIN& authPIN,
                           CProtectedPIN& newPIN, unsigned char* challenge)
{
    unsigned char proof[kPinProofRoom] = {};
    qx::ScopedWipe wipeProof(proof, sizeof proof);
    const unsigned long proofLen = authPIN.GetChallengeResponse_ChangePIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge,
                                                                          kChallengeLen, &newPIN, proof);
    keycore::Command cmd(0x84, ins, p1, p2);
    if (!SealPinProofCommand(authPIN, challenge, proof, proofLen, cmd)) return CKR_GENERAL_ERROR;
    return Send(hDev, cmd);
}

}  // namespace

bool SealPinProofCommand(CProtectedPIN& authPIN, const unsigned char* challenge, const unsigned char* proof,
                         unsigned long proofLen, keycore::Command& cmd)
{
    if (proofLen == 0 || proofLen > kPinProofMax) return false;
    cmd.Length(proofLen + kPinMacLen);
    if (!cmd.Append(proof, proofLen)) return false;
    unsigned char digest[128] = {};
    qx::ScopedWipe wipeDigest(digest, sizeof digest);
    if (!authPIN.GetDigest(QXA_HASH_SHA256, digest)) return false;
    unsigned char mac[16] = {};
    if (!GenAPDU_MAC(QXA_SYMM_SM4, challenge, static_cast<int>(kPinChallengeLen), digest, 16, cmd.bytes,
                     static_cast<int>(cmd.len), mac))
        return false;
    return cmd.Append(mac, kPinMacLen);
}

unsigned long PinVerify(long hDev, unsigned char role, CProtectedPIN* pin)
{
    if (!CheckedSlot(hDev) || !pin) return CKR_ARGUMENTS_BAD;
    unsigned char challenge[kChallengeLen] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof challenge);
    const unsigned long sw = GetChallenge(hDev, challenge);
    if (sw != SW_SUCCESS) return sw;

    keycore::Command cmd(0x00, 0x20, 0x01, role);
    cmd.Length(2 * kChallengeLen);
    unsigned char* data = cmd.Extend(2 * kChallengeLen);
    // A proof that could not be computed is never sent: the key would count
    // it as a wrong PIN.
    if (pin->GetChallengeResponse_VerifyPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge, kChallengeLen, data) !=
            kChallengeLen ||
        pin->GetEncedPin(QXA_SYMM_SM4, challenge, kChallengeLen, data + kChallengeLen) != kChallengeLen)
        return CKR_GENERAL_ERROR;
    return Send(hDev, cmd);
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
    keycore::Command cmd(0x00, 0x20, 0x80, role);
    cmd.Length(0);
    keycore::Response resp;
    const unsigned long sw = PluginTransmit(hDev, cmd, resp);
    if (sw != SW_SUCCESS) return sw;
    // A short answer is a misbehaving key, not a status record.
    if (resp.len < PIN_STATUS_LEN || resp.len > sizeof resp.data) return CKR_DEVICE_ERROR;
    memcpy(record, resp.data, PIN_STATUS_LEN);
    return sw;
}
