// ListObjects.cpp - p11_list_objects: another process of the provider, as an
// outside application: opens libqxpkcs_nklb_51.so from LIB_DIR, logs in on
// SLOT with PIN and prints one line per object it finds:
//   class=<n> label=<text> id=<hex> modulus=<bytes>
//
//   p11_list_objects LIB_DIR SLOT PIN
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HelperProgram.h"

namespace {

// Attr reads one attribute in two calls, the first for its length and the second for its value,
// and gives back an empty vector when either is refused. main logs in through HelperProgram,
// collects up to 64 object handles in one search, ends the search and prints each object from four
// Attr reads, so an attribute the object lacks shows as an empty or zero field and not as an
// error.
std::vector<unsigned char> Attr(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t)
{
    CK_ATTRIBUTE a = {t, nullptr, 0};
    std::vector<unsigned char> v;
    if (p11->C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return v;
    v.resize(a.ulValueLen);
    a.pValue = v.empty() ? nullptr : v.data();
    if (p11->C_GetAttributeValue(s, o, &a, 1) != CKR_OK) v.clear();
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    p11_test::HelperProgram program(argc, argv, 4, "usage: p11_list_objects LIB_DIR SLOT PIN\n",
                                    "Lists the objects of the slot after a user login, one line each.\n");
    // Zero or more means the run is already decided; below zero the program goes on.
    if (program.exitStatus() >= 0) return program.exitStatus();
    CK_FUNCTION_LIST* p11 = program.p11();
    CK_SESSION_HANDLE session = 0;
    int status = 1;
    if (program.OpenSession(&session, CKU_USER, argv[3]) == CKR_OK &&
        p11->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
        CK_OBJECT_HANDLE objects[64];
        CK_ULONG n = 0;
        p11->C_FindObjects(session, objects, 64, &n);
        p11->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < n; ++i) {
            const auto cls = Attr(p11, session, objects[i], CKA_CLASS);
            const auto label = Attr(p11, session, objects[i], CKA_LABEL);
            const auto id = Attr(p11, session, objects[i], CKA_ID);
            const auto modulus = Attr(p11, session, objects[i], CKA_MODULUS);
            CK_ULONG c = 0;
            // A class of any other length leaves c at 0; copying it would read past the value or
            // fill c in part.
            if (cls.size() == sizeof c) memcpy(&c, cls.data(), sizeof c);
            std::string hex;
            // Two digits a byte, leading zero kept: 0x0A 0xFF gives "0aff".
            for (unsigned char b : id) {
                char two[3];
                snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            printf("class=%lu label=%s id=%s modulus=%zu\n", c, std::string(label.begin(), label.end()).c_str(),
                   hex.c_str(), modulus.size());
        }
        status = 0;
    }
    return status;
}
