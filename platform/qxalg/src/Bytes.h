// Byte buffers of the algorithm library: plain bytes, and the tree's wiping
// buffer for keys and plaintext (log/include/SecureBuffer.h).
#pragma once

#include <vector>

#include "SecureBuffer.h"

namespace qxalg {

using Bytes = std::vector<unsigned char>;
using qx::ScopedWipe;
using qx::SecureBytes;

}  // namespace qxalg
