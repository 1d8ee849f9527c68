// Status words of the key's cryptographic commands, beside the ISO ones of apdu.h.
#pragma once

#include <cstdint>

namespace vkey::sw {
constexpr std::uint16_t kVerificationFailed = 0x6300;  // a signature or block that does not verify
constexpr std::uint16_t kMacInvalid = 0x6988;           // a MAC over transaction data that does not match
constexpr std::uint16_t kKeyNotFound = 0x6A88;          // the key file holds no key
constexpr std::uint16_t kTradePending = 0xD100;         // the user has not pressed a button yet
constexpr std::uint16_t kTradeCancelled = 0xD102;       // the user pressed cancel
constexpr std::uint16_t kTradeTimedOut = 0xD107;        // nobody pressed a button in time
}  // namespace vkey::sw
