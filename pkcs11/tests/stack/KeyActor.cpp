// KeyActor.cpp - p11_key_actor: another process of the provider, as an outside
// application, that changes the keys of a slot while the test process holds
// handles to them. It opens libqxpkcs_nklb_51.so from LIB_DIR and logs in on
// SLOT with PIN, then:
//   destroy LABEL       destroys the key objects labelled LABEL
//   replace LABEL       destroys them and generates a new RSA-1024 token pair
//                       of the same label (an exchange pair, as before)
//   die-with-pair LABEL generates an RSA-1024 exchange pair of session
//                       objects, prints "ready" and kills itself (SIGKILL),
//                       so that nothing of the provider runs at its end
//   exit-with-pair LABEL, exit-with-public-half LABEL, exit-logged-out LABEL
//                       generate such a pair, then (after destroying its
//                       private key / after C_Logout) print "done" and return
//                       from main without C_Finalize
// Prints "done" after destroy, replace and the exit- actions. Exit status 0
// when all went well.
//
//   p11_key_actor LIB_DIR SLOT PIN ACTION LABEL
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "HelperProgram.h"

namespace {

const char kUsage[] =
    "usage: p11_key_actor LIB_DIR SLOT PIN "
    "destroy|replace|die-with-pair|exit-with-pair|exit-with-public-half|exit-logged-out LABEL\n";

bool DestroyKeys(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, const std::string& label)
{
    CK_ATTRIBUTE t[] = {{CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    if (p11->C_FindObjectsInit(session, t, 1) != CKR_OK) return false;
    CK_OBJECT_HANDLE objects[16];
    CK_ULONG n = 0;
    const CK_RV found = p11->C_FindObjects(session, objects, 16, &n);
    p11->C_FindObjectsFinal(session);
    if (found != CKR_OK || n == 0) return false;
    // The private key first: destroying it takes the key pair off the key.
    for (CK_OBJECT_CLASS wanted : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        for (CK_ULONG i = 0; i < n; ++i) {
            CK_OBJECT_CLASS cls = 0;
            CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
            if (p11->C_GetAttributeValue(session, objects[i], &a, 1) != CKR_OK || cls != wanted) continue;
            if (p11->C_DestroyObject(session, objects[i]) != CKR_OK) return false;
        }
    }
    return true;
}

CK_RV GeneratePair(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, const std::string& label, bool token,
                   CK_OBJECT_HANDLE* publicKey = nullptr, CK_OBJECT_HANDLE* privateKey = nullptr)
{
    CK_BBOOL isToken = token ? CK_TRUE : CK_FALSE, yes = CK_TRUE;
    CK_ULONG bits = 1024;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &isToken, sizeof isToken},
                          {CKA_MODULUS_BITS, &bits, sizeof bits},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                          {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &isToken, sizeof isToken},
                           {CKA_PRIVATE, &yes, sizeof yes},
                           {CKA_SIGN, &yes, sizeof yes},
                           {CKA_DECRYPT, &yes, sizeof yes},
                           {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    const CK_RV rv = p11->C_GenerateKeyPair(session, &mechanism, pub, 4, priv, 5, &hPublic, &hPrivate);
    if (publicKey) *publicKey = hPublic;
    if (privateKey) *privateKey = hPrivate;
    return rv;
}

}  // namespace

int main(int argc, char** argv)
{
    p11_test::HelperProgram program(argc, argv, 6, kUsage,
                                    "Changes the keys of a slot from another process (see the source's banner).\n");
    if (program.exitStatus() >= 0) return program.exitStatus();
    const std::string action = argv[4], label = argv[5];
    const bool exits = action == "exit-with-pair" || action == "exit-with-public-half" || action == "exit-logged-out";
    if (action != "destroy" && action != "replace" && action != "die-with-pair" && !exits) {
        fprintf(stderr, "%s", kUsage);
        return 2;
    }
    CK_FUNCTION_LIST* p11 = program.p11();
    CK_SESSION_HANDLE session = 0;
    int status = 1;
    if (program.OpenSession(&session, CKU_USER, argv[3]) == CKR_OK) {
        if (exits) {
            CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
            CK_RV rv = GeneratePair(p11, session, label, false, &hPublic, &hPrivate);
            if (rv == CKR_OK && action == "exit-with-public-half") rv = p11->C_DestroyObject(session, hPrivate);
            if (rv == CKR_OK && action == "exit-logged-out") rv = p11->C_Logout(session);
            if (rv == CKR_OK) {
                status = 0;
                program.SkipFinalize();
            } else {
                fprintf(stderr, "session pair: 0x%lx\n", rv);
            }
        } else if (action == "die-with-pair") {
            const CK_RV rv = GeneratePair(p11, session, label, false);
            if (rv != CKR_OK) {
                fprintf(stderr, "session pair: 0x%lx\n", rv);
            } else {
                printf("ready\n");
                fflush(stdout);
                raise(SIGKILL);
            }
        } else if (!DestroyKeys(p11, session, label)) {
            fprintf(stderr, "no key objects labelled %s destroyed\n", label.c_str());
        } else if (action == "replace") {
            const CK_RV rv = GeneratePair(p11, session, label, true);
            if (rv == CKR_OK)
                status = 0;
            else
                fprintf(stderr, "new pair: 0x%lx\n", rv);
        } else {
            status = 0;
        }
    }
    if (status == 0) printf("done\n");
    return status;
}
