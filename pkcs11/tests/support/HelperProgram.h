// HelperProgram.h - the start that the stack tests' second processes share
// (p11_list_objects, p11_make_data, p11_key_actor, p11_private_probe): the
// usage on --help, the argument count, the provider opened from LIB_DIR
// (argument 1) and initialised, the slot (argument 2), and a read-write
// session on it with a login. C_Finalize runs when the program object goes.
//
//   p11_test::HelperProgram program(argc, argv, 4, "usage: ... LIB_DIR SLOT PIN\n", "What it does.\n");
//   if (program.exitStatus() >= 0) return program.exitStatus();
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "P11Provider.h"

namespace p11_test {

class HelperProgram {
public:
    HelperProgram(int argc, char** argv, int argumentCount, const char* usage, const char* about)
    {
        if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
            printf("%s%s", usage, about);
            m_exit = 0;
            return;
        }
        if (argc != argumentCount) {
            fprintf(stderr, "%s", usage);
            m_exit = 2;
            return;
        }
        m_provider = std::make_unique<P11Provider>(argv[1]);
        if (!m_provider->ok()) {
            fprintf(stderr, "%s\n", m_provider->error().c_str());
            m_exit = 1;
            return;
        }
        if (p11()->C_Initialize(nullptr) != CKR_OK) {
            m_exit = 1;
            return;
        }
        m_initialized = true;
        m_slot = strtoul(argv[2], nullptr, 10);
    }
    ~HelperProgram()
    {
        if (m_initialized) p11()->C_Finalize(nullptr);
    }
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

    // -1 while the program goes on; else what main() returns (0 after
    // --help, 2 for a wrong argument count, 1 without the provider).
    int exitStatus() const { return m_exit; }
    CK_FUNCTION_LIST* p11() const { return m_provider->list(); }
    CK_SLOT_ID slot() const { return m_slot; }
    // The program ends without C_Finalize, as many applications do.
    void SkipFinalize() { m_initialized = false; }

    // A read-write session on the slot; with a PIN, logged in as `user`.
    CK_RV OpenSession(CK_SESSION_HANDLE* session, CK_USER_TYPE user = CKU_USER, const char* pin = nullptr) const
    {
        CK_RV rv = p11()->C_OpenSession(m_slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session);
        if (rv == CKR_OK && pin)
            rv = p11()->C_Login(*session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)), strlen(pin));
        return rv;
    }

private:
    std::unique_ptr<P11Provider> m_provider;
    bool m_initialized = false;
    CK_SLOT_ID m_slot = 0;
    int m_exit = -1;
};

}  // namespace p11_test
