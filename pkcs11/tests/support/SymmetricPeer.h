// SymmetricPeer.h - the other side of the provider's secret-key mechanisms
// in the tests: block ciphers, HMAC and digests computed with OpenSSL
// directly (its legacy provider for single DES).
#pragma once

#include <string>

#include "OpenSslPeer.h"

namespace p11_test {

// The OpenSSL cipher ("AES-128-CBC", "DES-EDE3-ECB", "SM4-CBC", ...) over
// whole blocks without padding, or with PKCS padding; empty on failure.
Bytes CipherWith(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                 bool padding);
// HMAC with an OpenSSL digest ("SHA256", "MD5", ...).
Bytes HmacWith(const std::string& digest, const Bytes& key, const Bytes& data);
Bytes FromHex(const std::string& hex);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace p11_test
