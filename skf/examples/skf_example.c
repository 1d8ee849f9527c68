/* skf_example.c - an application's first steps with the SKF provider
 * libqxskf_NKLB.so (GM/T 0016): find the key, give it its application when
 * it has none, and sign with an SM2 key pair made on the key.
 *
 *   skf_example create-app
 *       Reads three lines from standard input: the key's device
 *       authentication key (32 hexadecimal digits), the administrator PIN
 *       and the user PIN; makes the application "QuillVELA" on a key that
 *       has none.
 *   skf_example change-pin
 *       Reads two lines from standard input, the user PIN and the new one,
 *       and changes the user PIN (the key signs only after the user PIN has
 *       been changed from the one its application was made with).
 *   skf_example sign [TEXT]
 *       Verifies the user PIN (typed into the prompt service's dialog),
 *       makes the container "SKFExample" with an SM2 signature key pair
 *       unless it has one, signs the SM3 digest of TEXT with the signer's
 *       Z value and has the key verify the signature.
 *
 * Build (from the repository, after the tree is built into build/):
 *   cc -Iskf/include skf/examples/skf_example.c -Lbuild/lib -lqxskf_NKLB \
 *      -Wl,-rpath,$PWD/build/lib -o skf_example
 * The token server must run and the prompt service must be reachable; see
 * skf/README.md. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "skf.h"

static const char kContainer[] = "SKFExample";
/* The signer's ID of the SM2 signature when the parties agree on none. */
static const char kDefaultSignerId[] = "1234567812345678";

static void Usage(FILE* out)
{
    fprintf(out,
            "usage: skf_example create-app    (device authentication key, administrator PIN and user PIN\n"
            "                                  on standard input, one a line)\n"
            "       skf_example change-pin    (user PIN and new user PIN on standard input)\n"
            "       skf_example sign [TEXT]   (the user PIN goes into the prompt service's dialog)\n"
            "       skf_example --help\n");
}

/* Prints a failed call with its SAR code and answers 1. */
static int Failed(const char* call, ULONG rv)
{
    const char* what = "";
    switch (rv) {
    case SAR_FAIL: what = " (failed)"; break;
    case SAR_INVALIDHANDLEERR: what = " (invalid handle)"; break;
    case SAR_INVALIDPARAMERR: what = " (invalid parameter)"; break;
    case SAR_PIN_INCORRECT: what = " (PIN incorrect)"; break;
    case SAR_PIN_LOCKED: what = " (PIN locked)"; break;
    case SAR_PIN_LEN_RANGE: what = " (PIN length out of range)"; break;
    case SAR_USER_NOT_LOGGED_IN: what = " (user not logged in)"; break;
    case SAR_APPLICATION_EXISTS: what = " (the application exists)"; break;
    case SAR_CONTAINER_NOT_FOUND: what = " (no such container)"; break;
    default: break;
    }
    fprintf(stderr, "skf_example: %s: 0x%08lX%s\n", call, (unsigned long)rv, what);
    return 1;
}

static void PrintHex(const char* label, const BYTE* bytes, size_t len)
{
    printf("%s", label);
    for (size_t i = 0; i < len; ++i) printf("%02X", bytes[i]);
    printf("\n");
}

/* The name of the first key present into name (room bytes); 0 on success. */
static int FirstKey(char* name, size_t room)
{
    ULONG size = 0;
    ULONG rv = SKF_EnumDev(1, NULL, &size);
    if (rv != SAR_OK) return Failed("SKF_EnumDev", rv);
    char* list = calloc(size ? size : 1, 1);
    if (!list) return Failed("memory", SAR_MEMORYERR);
    rv = SKF_EnumDev(1, list, &size);
    int result = 0;
    if (rv != SAR_OK) {
        result = Failed("SKF_EnumDev", rv);
    } else if (size <= 2 || list[0] == '\0') {
        fprintf(stderr, "skf_example: no key present (is the token server running?)\n");
        result = 1;
    } else {
        snprintf(name, room, "%s", list);
    }
    free(list);
    return result;
}

/* One line of standard input without its newline; 0 on success. The line
 * is not echoed when standard input is a terminal. */
static int ReadSecretLine(const char* prompt, char* line, size_t room)
{
    struct termios saved, quiet;
    const int terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        fprintf(stderr, "%s: ", prompt);
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const int ok = fgets(line, (int)room, stdin) != NULL;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        fprintf(stderr, "\n");
    }
    if (!ok) return 1;
    line[strcspn(line, "\r\n")] = '\0';
    return 0;
}

static void Wipe(void* p, size_t n)
{
    volatile unsigned char* b = p;
    while (n--) *b++ = 0;
}

static int HexToBytes(const char* hex, BYTE* out, size_t len)
{
    if (strlen(hex) != 2 * len) return 1;
    for (size_t i = 0; i < len; ++i) {
        unsigned v = 0;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) return 1;
        out[i] = (BYTE)v;
    }
    return 0;
}

/* Device authentication: an 8-byte random number of the key, zero-padded to
 * one block and enciphered with SM4-ECB under the device authentication key. */
static int Authenticate(DEVHANDLE hDev, const BYTE authKey[16])
{
    BYTE block[16] = {0};
    ULONG rv = SKF_GenRandom(hDev, block, 8);
    if (rv != SAR_OK) return Failed("SKF_GenRandom", rv);
    HANDLE hKey = NULL;
    rv = SKF_SetSymmKey(hDev, (BYTE*)authKey, SGD_SM4_ECB, &hKey);
    if (rv != SAR_OK) return Failed("SKF_SetSymmKey", rv);
    BLOCKCIPHERPARAM param;
    memset(&param, 0, sizeof param);
    BYTE proof[16];
    ULONG proofLen = sizeof proof;
    rv = SKF_EncryptInit(hKey, param);
    if (rv == SAR_OK) rv = SKF_Encrypt(hKey, block, sizeof block, proof, &proofLen);
    SKF_CloseHandle(hKey);
    if (rv != SAR_OK) return Failed("SKF_Encrypt", rv);
    rv = SKF_DevAuth(hDev, proof, proofLen);
    if (rv != SAR_OK) return Failed("SKF_DevAuth", rv);
    return 0;
}

static int CreateApp(DEVHANDLE hDev)
{
    char keyHex[80], soPin[40], userPin[40];
    BYTE authKey[16];
    int result = 1;
    if (ReadSecretLine("device authentication key (32 hex digits)", keyHex, sizeof keyHex) ||
        ReadSecretLine("administrator PIN", soPin, sizeof soPin) ||
        ReadSecretLine("user PIN", userPin, sizeof userPin)) {
        fprintf(stderr, "skf_example: three lines expected on standard input\n");
    } else if (HexToBytes(keyHex, authKey, sizeof authKey)) {
        fprintf(stderr, "skf_example: the device authentication key is 32 hexadecimal digits\n");
    } else if (Authenticate(hDev, authKey) == 0) {
        char name[] = SKF_APPLICATION_NAME;
        HAPPLICATION hApp = NULL;
        /* Up to 6 tries for each PIN; files the user may create. */
        const ULONG rv = SKF_CreateApplication(hDev, name, soPin, 6, userPin, 6, SECURE_USER_ACCOUNT, &hApp);
        if (rv == SAR_OK) {
            printf("application %s made\n", name);
            SKF_CloseApplication(hApp);
            result = 0;
        } else {
            result = Failed("SKF_CreateApplication", rv);
        }
    }
    Wipe(keyHex, sizeof keyHex);
    Wipe(authKey, sizeof authKey);
    Wipe(soPin, sizeof soPin);
    Wipe(userPin, sizeof userPin);
    return result;
}

static int ChangePin(DEVHANDLE hDev)
{
    char appName[] = SKF_APPLICATION_NAME;
    HAPPLICATION hApp = NULL;
    ULONG rv = SKF_OpenApplication(hDev, appName, &hApp);
    if (rv != SAR_OK) return Failed("SKF_OpenApplication", rv);
    char oldPin[40], newPin[40];
    int result = 1;
    if (ReadSecretLine("user PIN", oldPin, sizeof oldPin) || ReadSecretLine("new user PIN", newPin, sizeof newPin)) {
        fprintf(stderr, "skf_example: two lines expected on standard input\n");
    } else {
        ULONG retry = 0;
        rv = SKF_ChangePIN(hApp, USER_TYPE, oldPin, newPin, &retry);
        if (rv == SAR_OK) {
            printf("user PIN changed\n");
            result = 0;
        } else {
            fprintf(stderr, "skf_example: %lu tries left\n", (unsigned long)retry);
            result = Failed("SKF_ChangePIN", rv);
        }
    }
    Wipe(oldPin, sizeof oldPin);
    Wipe(newPin, sizeof newPin);
    SKF_CloseApplication(hApp);
    return result;
}

/* The container's SM2 signature public key, made on the key when the
 * container has no key pair yet. */
static int SignatureKey(HAPPLICATION hApp, HCONTAINER* hCon, ECCPUBLICKEYBLOB* pub)
{
    char name[sizeof kContainer];
    memcpy(name, kContainer, sizeof kContainer);
    ULONG rv = SKF_OpenContainer(hApp, name, hCon);
    if (rv == SAR_CONTAINER_NOT_FOUND) rv = SKF_CreateContainer(hApp, name, hCon);
    if (rv != SAR_OK) return Failed("SKF_OpenContainer/SKF_CreateContainer", rv);
    ULONG type = 0;
    rv = SKF_GetContainerType(*hCon, &type);
    if (rv != SAR_OK) return Failed("SKF_GetContainerType", rv);
    if (type == 2) {
        ULONG len = sizeof *pub;
        rv = SKF_ExportPublicKey(*hCon, 1, (BYTE*)pub, &len);
        if (rv != SAR_OK) return Failed("SKF_ExportPublicKey", rv);
        printf("container %s: its SM2 signature key pair\n", kContainer);
        return 0;
    }
    rv = SKF_GenECCKeyPair(*hCon, SGD_SM2_1, pub);
    if (rv != SAR_OK) return Failed("SKF_GenECCKeyPair", rv);
    printf("container %s: SM2 signature key pair made on the key\n", kContainer);
    return 0;
}

static int Sign(DEVHANDLE hDev, const char* text)
{
    char appName[] = SKF_APPLICATION_NAME;
    HAPPLICATION hApp = NULL;
    ULONG rv = SKF_OpenApplication(hDev, appName, &hApp);
    if (rv != SAR_OK) {
        fprintf(stderr, "skf_example: the key has no application: run 'skf_example create-app' first\n");
        return Failed("SKF_OpenApplication", rv);
    }
    int result = 1;
    HCONTAINER hCon = NULL;
    HANDLE hHash = NULL;
    ULONG maxTries = 0, tries = 0;
    BOOL isDefault = 0;
    rv = SKF_GetPINInfo(hApp, USER_TYPE, &maxTries, &tries, &isDefault);
    if (rv != SAR_OK) {
        Failed("SKF_GetPINInfo", rv);
        goto done;
    }
    printf("user PIN: %lu of %lu tries left%s\n", (unsigned long)tries, (unsigned long)maxTries,
           isDefault ? ", still the default PIN" : "");
    /* szPIN is not read: the token manager takes the user PIN from the token
     * server's PIN cache or from the prompt service's dialog. */
    char noPin[] = "";
    ULONG retry = 0;
    rv = SKF_VerifyPIN(hApp, USER_TYPE, noPin, &retry);
    if (rv != SAR_OK) {
        fprintf(stderr, "skf_example: %lu tries left\n", (unsigned long)retry);
        Failed("SKF_VerifyPIN", rv);
        goto done;
    }
    printf("user PIN verified\n");

    ECCPUBLICKEYBLOB pub;
    memset(&pub, 0, sizeof pub);
    if (SignatureKey(hApp, &hCon, &pub)) goto done;

    /* The SM3 digest with the signer's Z value (GM/T 0009), in software. */
    unsigned char id[sizeof kDefaultSignerId];
    memcpy(id, kDefaultSignerId, sizeof id);
    rv = SKF_DigestInit(hDev, SGD_SM3, &pub, id, (ULONG)strlen(kDefaultSignerId), &hHash);
    if (rv != SAR_OK) {
        Failed("SKF_DigestInit", rv);
        goto done;
    }
    BYTE digest[32];
    ULONG digestLen = sizeof digest;
    rv = SKF_Digest(hHash, (BYTE*)text, (ULONG)strlen(text), digest, &digestLen);
    if (rv != SAR_OK) {
        Failed("SKF_Digest", rv);
        goto done;
    }

    ECCSIGNATUREBLOB signature;
    memset(&signature, 0, sizeof signature);
    rv = SKF_ECCSignData(hCon, digest, digestLen, &signature);
    if (rv != SAR_OK) {
        Failed("SKF_ECCSignData", rv);
        goto done;
    }
    PrintHex("public key x: ", pub.XCoordinate + 32, 32);
    PrintHex("public key y: ", pub.YCoordinate + 32, 32);
    PrintHex("signature r:  ", signature.r + 32, 32);
    PrintHex("signature s:  ", signature.s + 32, 32);
    rv = SKF_ECCVerify(hDev, &pub, digest, digestLen, &signature);
    if (rv != SAR_OK) {
        Failed("SKF_ECCVerify", rv);
        goto done;
    }
    printf("the key verified the signature\n");
    result = 0;

done:
    if (hHash) SKF_CloseHandle(hHash);
    if (hCon) SKF_CloseContainer(hCon);
    SKF_CloseApplication(hApp);
    return result;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    const int createApp = argc == 2 && strcmp(argv[1], "create-app") == 0;
    const int changePin = argc == 2 && strcmp(argv[1], "change-pin") == 0;
    const int sign = (argc == 2 || argc == 3) && strcmp(argv[1], "sign") == 0;
    if (!createApp && !changePin && !sign) {
        Usage(stderr);
        return 2;
    }

    char name[128];
    if (FirstKey(name, sizeof name)) return 1;
    DEVHANDLE hDev = NULL;
    const ULONG rv = SKF_ConnectDev(name, &hDev);
    if (rv != SAR_OK) return Failed("SKF_ConnectDev", rv);
    DEVINFO info;
    if (SKF_GetDevInfo(hDev, &info) == SAR_OK)
        printf("key %s: label \"%.32s\", serial number %.32s\n", name, info.Label, info.SerialNumber);

    const int result = createApp   ? CreateApp(hDev)
                       : changePin ? ChangePin(hDev)
                                   : Sign(hDev, argc == 3 ? argv[2] : "Hello, key");
    SKF_DisConnectDev(hDev);
    return result;
}
