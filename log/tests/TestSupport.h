// TestSupport.h - shared helpers of the log library's tests.
#ifndef QXLOG_TEST_SUPPORT_H
#define QXLOG_TEST_SUPPORT_H

#include <string>
#include "vkey/testing/ci_gate.h"

namespace qxlog_test {

// True when this test process runs with a private, empty /tmp of its own
// (a tmpfs in a private mount namespace, set up before the tests start), so
// that the real log folder can be created, broken and inspected freely.
bool HavePrivateTmp();

// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A text unique to this process and call, to find one's own log line.
std::string UniqueMarker(const char* what);

} // namespace qxlog_test

#define QXLOG_REQUIRE_PRIVATE_TMP()                                                                 \
    do {                                                                                            \
        if (!qxlog_test::HavePrivateTmp())                                                          \
            QX_NEEDS("needs a private /tmp (mount namespace); the shared one is left alone");        \
    } while (0)

#endif
