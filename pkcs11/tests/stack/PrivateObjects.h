// PrivateObjects.h - the token objects of the private-object tests, known to
// the test and to the process that looks at the key afterwards
// (p11_private_probe): a private AES key, a private data object, and a
// public AES key to wrap with.
#pragma once

#include <string>

namespace p11_test {

constexpr char kPrivateKeyLabel[] = "private key";
constexpr char kPrivateDataLabel[] = "private data";
constexpr char kWrappingKeyLabel[] = "public wrapping key";
// The private values (hexadecimal).
constexpr char kPrivateKeyValue[] = "5ec7e7a1c0ffee0ddba11ad5eed5c0de";
constexpr char kPrivateDataValue[] = "b0a7ca5ec1a55ed1d0c0de5ca1ab1e42";
constexpr char kWrappingKeyValue[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

}  // namespace p11_test
