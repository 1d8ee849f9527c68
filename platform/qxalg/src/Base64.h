// Base64 of RFC 4648 (standard alphabet, '=' padding, no line breaks).
#pragma once

#include "Bytes.h"

#include <cstddef>
#include <string>

namespace qxalg {

std::string base64Encode(const unsigned char* data, std::size_t len);
std::size_t base64EncodedLength(std::size_t len);

// Decodes text, ignoring white space; false for any other character outside
// the alphabet, misplaced padding or a length that is not whole quanta.
bool base64Decode(const char* text, SecureBytes& out);

}  // namespace qxalg
