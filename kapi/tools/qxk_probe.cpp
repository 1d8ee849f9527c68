// qxk_probe - shows the keys that the token server serves: token ID, reader
// name and the key's answer to GET CHALLENGE, exchanged through the token
// server inside a transaction. Starts the token server when it is not running.
//
//   qxk_probe [--help]
#include <cstdio>
#include <cstring>
#include <string>

#include "qxkapi.h"

namespace {

std::string Hex(const unsigned char* data, int len)
{
    std::string text;
    // Two hex digits and the terminating zero: the byte 0x0A becomes "0A".
    char byte[3];
    for (int i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        text += byte;
    }
    return text;
}

// One key: connect, take the transaction, GET CHALLENGE, release.
bool ShowKey(void* context, unsigned long tokenId)
{
    char reader[512] = {};
    if (unsigned long r = QXK_GetDevDescr(context, tokenId, reader)) {
        std::printf("token 0x%08lX: no description (0x%lX)\n", tokenId, r);
        return false;
    }
    std::printf("token 0x%08lX: %s\n", tokenId, reader);

    void* token = nullptr;
    if (unsigned long r = QXK_Connect(context, tokenId, &token, 0)) {
        std::printf("  connect failed: 0x%lX\n", r);
        return false;
    }
    // CLA 00, INS 84, P1 and P2 zero, Le 08: asks for eight random bytes.
    unsigned char command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char response[8192];
    // Goes in as the buffer's capacity and is read afterwards as the length of the answer.
    int responseLen = sizeof response;
    unsigned long r = QXK_BeginTransaction(token);
    // The transaction is ended only if it began, and the result of ending it is dropped so that r
    // keeps the outcome of the exchange.
    if (r == 0) {
        r = QXK_TransmitAPDUwithRetryMech(token, command, sizeof command, response, &responseLen, 0, 0);
        QXK_EndTransaction(token);
    }
    // The last two bytes of an answer are its status word: ten bytes print as eight of challenge
    // and two of SW. The length check keeps responseLen - 2 from going negative.
    if (r == 0 && responseLen >= 2)
        std::printf("  GET CHALLENGE: %s SW %s\n", Hex(response, responseLen - 2).c_str(),
                    Hex(response + responseLen - 2, 2).c_str());
    else
        std::printf("  GET CHALLENGE failed: 0x%lX\n", r);
    // Reached after a failed transaction or exchange too, so each successful connect is paired
    // with a disconnect.
    QXK_Disconnect(token);
    return r == 0;
}

const char kUsage[] =
    "usage: qxk_probe [--help]\n"
    "Shows the keys that the token server serves: each token ID, its reader name and\n"
    "the key's answer to GET CHALLENGE, exchanged through the token server (libqxkapi)\n"
    "inside a transaction. The device access library starts the token server when\n"
    "it is not running. Exit status 0 when every key answered, 1 otherwise.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        // Help must be the sole argument. Anything else prints the same usage on stderr and exits
        // with 2, apart from the 1 that a failed probe gives.
        const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    void* context = nullptr;
    if (unsigned long r = QXK_EstablishContext(&context)) {
        std::fprintf(stderr, "token server not reachable: 0x%lX\n", r);
        return 1;
    }
    unsigned long ids[128] = {};
    // In: the room in ids; out: the number of keys, which bounds the loop below.
    int count = 128;
    unsigned long r = QXK_GetDevList(context, nullptr, ids, &count);
    if (r != 0) {
        std::fprintf(stderr, "device list failed: 0x%lX\n", r);
        QXK_ReleaseContext(context);
        return 1;
    }
    int answered = 0;
    // A key that fails doesn't end the loop; it only leaves answered below count.
    for (int i = 0; i < count; ++i)
        answered += ShowKey(context, ids[i]) ? 1 : 0;
    std::printf("%d of %d key(s) answered through the token server\n", answered, count);
    QXK_ReleaseContext(context);
    // Without the count > 0 test, an empty list would pass as 0 == 0; no keys gives status 1.
    return answered == count && count > 0 ? 0 : 1;
}
