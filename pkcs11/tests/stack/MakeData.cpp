// MakeData.cpp - p11_make_data: another process of the provider, as an
// outside application, that stores token data objects while the test's own
// threads do: opens libqxpkcs_nklb_51.so from LIB_DIR, logs in on SLOT with
// PIN and creates COUNT public token data objects labelled PREFIX0, PREFIX1,
// ...; prints one line per object ("<label> <return code in hex>") and exits
// with 0 when every one was created.
//
//   p11_make_data LIB_DIR SLOT PIN PREFIX COUNT
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "HelperProgram.h"
#include "TemplateBuilder.h"

int main(int argc, char** argv)
{
    p11_test::HelperProgram program(argc, argv, 6, "usage: p11_make_data LIB_DIR SLOT PIN PREFIX COUNT\n",
                                    "Creates COUNT token data objects labelled PREFIX0.. on the slot after a user login.\n");
    if (program.exitStatus() >= 0) return program.exitStatus();
    CK_FUNCTION_LIST* p11 = program.p11();
    const std::string prefix = argv[4];
    const unsigned long count = strtoul(argv[5], nullptr, 10);
    CK_SESSION_HANDLE session = 0;
    int status = 1;
    if (program.OpenSession(&session, CKU_USER, argv[3]) == CKR_OK) {
        status = 0;
        for (unsigned long i = 0; i < count; ++i) {
            const std::string label = prefix + std::to_string(i);
            p11_test::Template t;
            t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, label).Bytes(CKA_VALUE, label);
            CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
            const CK_RV rv = p11->C_CreateObject(session, t.data(), t.size(), &handle);
            printf("%s %lx\n", label.c_str(), rv);
            fflush(stdout);  // the test reads each line as it comes
            if (rv != CKR_OK) status = 1;
        }
    }
    return status;
}
