// HexText.h - bytes as hexadecimal text, two digits per byte, no separator.
#ifndef QXLOG_HEX_TEXT_H
#define QXLOG_HEX_TEXT_H

#include <cstddef>
#include <string>

namespace qxlog {

void AppendHex(std::string& out, const unsigned char* bytes, size_t length, bool upper);

} // namespace qxlog

#endif
