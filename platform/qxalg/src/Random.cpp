// Random bytes from getrandom(2), read until complete.
#include "Random.h"

#include <sys/random.h>

#include <cerrno>

namespace qxalg {

bool systemRandom(unsigned char* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom(buf + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace qxalg
