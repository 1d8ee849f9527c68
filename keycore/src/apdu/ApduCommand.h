// ApduCommand.h - the one way the token manager and the key-model plug-in
// build a command APDU, and the buffer its answer lands in. A command is the
// header, then the Lc or Le field at the P3 position (SetApduLC: one byte
// below 256, else 00 and two bytes), then the data. Both buffers hold the
// longest command and answer there are and are wiped when they go out of
// scope, for either may carry a PIN proof or a key. Appending never writes
// past the command: what does not fit is refused, and a command that lost
// data that way is never sent (complete() is false).
//
//   keycore::Command cmd(0x80, 0xC2, 0x00, fid);
//   cmd.Body(block, blockLen);                   // Lc and the data
//   keycore::Command status(0x00, 0x20, 0x80, role);
//   status.Length(0);                            // Le 00
#ifndef KEYCORE_APDU_COMMAND_H
#define KEYCORE_APDU_COMMAND_H

#include <string.h>

#include "SecureBuffer.h"
#include "keycore_api.h"
#include "keycore_result.h"

namespace keycore {

struct Command {
    unsigned char bytes[KEYCORE_MAX_COMMAND];
    unsigned long len = 0;
    bool overflowed = false;  // something did not fit

    Command() { memset(bytes, 0, sizeof(bytes)); }
    Command(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2) : Command()
    {
        Header(cla, ins, p1, p2);
    }
    ~Command() { qx::SecureWipe(bytes, sizeof(bytes)); }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // CLA INS P1 P2; anything built before is dropped.
    void Header(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2)
    {
        bytes[0] = cla, bytes[1] = ins, bytes[2] = p1, bytes[3] = p2;
        len = 4;
        overflowed = false;
    }
    // The command holds everything that was added to it.
    bool complete() const { return len >= 4 && !overflowed; }
    // The Lc or Le field right after the header (SetApduLC).
    void Length(unsigned long n) { len = SetApduLC(bytes + 4, n); }
    // False (nothing appended) when the data do not fit.
    bool Append(const unsigned char* p, unsigned long n)
    {
        if (n > sizeof(bytes) - len) return Refuse();
        if (n) memcpy(bytes + len, p, n);
        len += n;
        return true;
    }
    bool AppendByte(unsigned char b) { return Append(&b, 1); }
    // Two bytes, high byte first (a file ID, a length).
    bool AppendWord(unsigned long w)
    {
        const unsigned char b[2] = {static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
        return Append(b, 2);
    }
    // Lc and the data.
    bool Body(const unsigned char* p, unsigned long n)
    {
        if (n > sizeof(bytes) - 7) return Refuse();
        Length(n);
        return Append(p, n);
    }
    // n more bytes for the caller to write in place (a proof or a
    // ciphertext computed straight into the command); null when they do not
    // fit.
    unsigned char* Extend(unsigned long n)
    {
        if (n > sizeof(bytes) - len) {
            Refuse();
            return nullptr;
        }
        unsigned char* at = bytes + len;
        len += n;
        return at;
    }

private:
    bool Refuse()
    {
        overflowed = true;
        return false;
    }
};

// A key's answer, wiped when it goes out of scope.
struct Response {
    unsigned char data[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    Response() { memset(data, 0, sizeof(data)); }
    ~Response() { qx::SecureWipe(data, sizeof(data)); }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
};

}  // namespace keycore

#endif  // KEYCORE_APDU_COMMAND_H
