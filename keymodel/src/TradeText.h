// TradeText.h - the pure parts of transaction signing on keys with a
// display: which texts are transactions, their encoding, the transaction
// algorithm code, and the bytes of the header and block commands.
#ifndef KEYMODEL_TRADE_TEXT_H
#define KEYMODEL_TRADE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ApduCommand.h"
#include "qxa_ids.h"

namespace trade {

constexpr unsigned long kBlockLength = 1920;           // data bytes per block command
constexpr unsigned long kWaitDialogAbove = 192000;     // longer data: wait dialog while sending
constexpr std::size_t kHeaderLength = 20;              // value of item 06
constexpr std::size_t kMacLength = 8;
constexpr unsigned char kTagHeader = 0x06;
constexpr unsigned char kTagBlock = 0x08;
constexpr unsigned char kTagFetch = 0x09;
constexpr unsigned char kTagCancel = 0x07;

// 1 when the data starts with "~|~".
short DataCheck(const unsigned char* data, unsigned long length);
// 1 when the data is UTF-8 holding at least one multi-byte sequence.
short IsTextUTF8(const unsigned char* data, unsigned long length);
// Transaction algorithm code of a hash and key algorithm; 0 = none.
unsigned char GetTradeAlgID(QXA_HashAID hash, QXA_AsymAID algorithm);

struct HeaderFields {
    unsigned char keyFID;
    unsigned char algorithmCode;
    uint64_t timeoutSeconds;   // sent as 16 bits (larger values: 0xFFFF)
    unsigned long dataLength;  // of the data sent in blocks
    const unsigned char* mac;  // kMacLength bytes
    unsigned char encoding;
};
// The 20-byte header value.
std::vector<unsigned char> BuildHeader(const HeaderFields& fields);
// The commands into c; false when they do not fit a command.
// 80 2A 9E EE 17 06 00 14 and the header value.
bool HeaderCommand(keycore::Command& c, const std::vector<unsigned char>& header);
// 80 2A 9E EE, Lc, 08, (length + 2) as 16 bits, the block number, the data.
bool BlockCommand(keycore::Command& c, unsigned short number, const unsigned char* data, unsigned long length);
// 80 2A 9E EE 04 TAG 00 01 00 (fetch or cancel).
bool ShortCommand(keycore::Command& c, unsigned char tag);
unsigned long BlockCount(unsigned long length);

}  // namespace trade

#endif
