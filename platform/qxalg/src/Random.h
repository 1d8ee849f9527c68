// Random bytes from the operating system.
#pragma once

#include <cstddef>

namespace qxalg {

// Fills buf with len bytes from the kernel's random source; false when the
// kernel cannot supply them (nothing is made up in that case).
bool systemRandom(unsigned char* buf, std::size_t len);

}  // namespace qxalg
