// HexText.h - bytes as hexadecimal text, two digits per byte, no separator.
#ifndef QXLOG_HEX_TEXT_H
#define QXLOG_HEX_TEXT_H

#include <cstddef>
#include <string>

namespace qxlog {

// The most bytes one conversion writes (the longest record the libraries
// log, a certificate, fits); a longer string is cut there and kCutMark
// follows its digits.
constexpr size_t kMaxLoggedBytes = 8192;
constexpr char kCutMark[] = "...";

// Appends two digits per byte; bounded by kMaxLoggedBytes whatever `length`
// says. The caller passes no more bytes than `bytes` holds.
void AppendHex(std::string& out, const unsigned char* bytes, size_t length, bool upper);

} // namespace qxlog

#endif
