// Where the key keeps its asymmetric keys: a private key in a record of the
// DF that holds its private-key file (never answered by any command), the
// public key in the public-key file beside it (FID + 1) in key-file form;
// temporary keys of the power cycle among the session values.
#pragma once

#include <cstdint>
#include <optional>

#include "SecureBuffer.h"
#include "vkey/engine/command_context.h"
#include "vkey/engine/rsa_ops.h"
#include "vkey/engine/sm2_ops.h"

namespace vkey {

enum class KeyKind : std::uint8_t { Rsa = 0x01, Sm2 = 0x07 };

struct PrivateKey {
  KeyKind kind = KeyKind::Sm2;
  qx::SecureBytes material;  // RSA: PKCS#1 DER; SM2: d (32 bytes)
};

struct AnyPublicKey {
  KeyKind kind = KeyKind::Sm2;
  sm2::PublicKey sm2;
  rsa::PublicKey rsa;
};

namespace keystore {

// The private-key FID of a key named by its private (odd) or public (even) FID.
std::uint16_t privateFidOf(std::uint8_t fid);

// The private-key file of a key in the current DF (a file made with the
// private-key template), or nullptr.
FileNode* privateKeyFile(CommandContext& ctx, std::uint8_t fid);
// The public-key file beside it, or nullptr.
FileNode* publicKeyFile(CommandContext& ctx, std::uint8_t fid);

std::optional<PrivateKey> loadPrivate(const FileNode& privateFile);
// A private key that a command may use: its file in the current DF, the
// template's use byte met by the security state, a key stored, of `kind`.
// Otherwise `failure` is set: file not found, security not satisfied, key not
// found, or `wrongKind` when the stored key is of another kind.
std::optional<PrivateKey> usablePrivate(CommandContext& ctx, std::uint8_t fid, KeyKind kind, std::uint16_t wrongKind,
                                        std::uint16_t& failure);
// Replaces the key of a private-key file (the old record is wiped first) and
// writes `publicForm` into its public-key file.
void store(CommandContext& ctx, FileNode& privateFile, FileNode& publicFile, const PrivateKey& key,
           const Bytes& publicForm);
// Forgets the key of a private-key file (erase, delete).
void erasePrivate(FileNode& privateFile);

// The public key of a key pair (its public-key file), or with FID 0 the
// temporary public key loaded for this power cycle.
std::optional<AnyPublicKey> publicKey(CommandContext& ctx, std::uint8_t fid);
std::optional<AnyPublicKey> parsePublicForm(const Bytes& form);

void setTemporaryPublicKey(CommandContext& ctx, const Bytes& form);

// The temporary SM2 key pair of the key exchange.
void setTemporaryPair(CommandContext& ctx, const sm2::KeyPair& pair);
std::optional<sm2::KeyPair> temporaryPair(CommandContext& ctx);

// Overwrites a session value before it is replaced or removed.
void wipeValue(CommandContext& ctx, const std::string& name);

}  // namespace keystore
}  // namespace vkey
