// LogFormat.cpp - reads a log message: literal characters are copied, '%' and
// the letter after it print the next arguments (the texts are in LogRecords).
#include "LogFormat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "HexText.h"
#include "LogRecords.h"

namespace qxlog {

namespace {

// Copies literal characters of a narrow or wide message into the line.
class LiteralSink {
public:
    explicit LiteralSink(std::string& out) : m_out(out) {}

    void Put(char c) { m_out.push_back(c); }

    // Encodes one wide character for the current locale. m_state carries the shift state from one
    // character to the next, so a whole text has to go through the same sink.
    void Put(wchar_t c)
    {
        // MB_LEN_MAX is the most bytes that one character can take in any supported locale.
        char bytes[MB_LEN_MAX];
        size_t length = std::wcrtomb(bytes, c, &m_state);
        if (length == static_cast<size_t>(-1)) {
            // After a failed conversion the state is unspecified, so it starts afresh; the
            // following characters are then encoded normally.
            m_out.push_back('?');
            m_state = std::mbstate_t();
            return;
        }
        m_out.append(bytes, length);
    }

private:
    std::string& m_out;
    std::mbstate_t m_state = std::mbstate_t();
};

void AppendNumber(std::string& out, const char* format, unsigned value)
{
    char buffer[16];
    int length = std::snprintf(buffer, sizeof buffer, format, value);
    if (length > 0)
        out.append(buffer, static_cast<size_t>(length));
}

void AppendSigned(std::string& out, int value)
{
    // The longest value, -2147483648, takes 11 characters and the NUL, so 16 bytes are enough.
    char buffer[16];
    int length = std::snprintf(buffer, sizeof buffer, "%d", value);
    if (length > 0)
        out.append(buffer, static_cast<size_t>(length));
}

// Walks the message once. The list comes by reference so that each va_arg moves the caller's copy
// on. Nothing checks the argument types: a caller that passes another type than the letter expects
// also upsets the conversions after it.
template <typename CharT>
void AppendConverted(std::string& out, const CharT* format, va_list& args, MechanismStyle style)
{
    if (format == nullptr)
        return;
    LiteralSink literal(out);
    for (const CharT* p = format; *p != 0; ++p) {
        if (*p != CharT('%')) {
            literal.Put(*p);
            continue;
        }
        // Steps onto the letter; the loop's own increment then passes it. There are no widths or
        // flags: "%5d" writes "5d" and takes no argument.
        const CharT letter = *++p;
        // Without this stop the loop's increment would step over the terminator and read beyond
        // the message.
        if (letter == 0)
            break; // a '%' at the very end ends the message
        switch (letter) {
        case CharT('A'):
        case CharT('a'): {
            // Pointer and length are read in separate statements: the evaluation order of function
            // arguments is unspecified, and the list must be read left to right.
            const auto* bytes = va_arg(args, const unsigned char*);
            unsigned long length = va_arg(args, unsigned long);
            AppendHex(out, bytes, length, letter == CharT('A'));
            break;
        }
        // Differs from %A and %a only in the length's type, unsigned instead of unsigned long; the
        // caller's argument must match it.
        case CharT('B'):
        case CharT('b'): {
            const auto* bytes = va_arg(args, const unsigned char*);
            unsigned length = va_arg(args, unsigned);
            AppendHex(out, bytes, length, letter == CharT('B'));
            break;
        }
        case CharT('X'):
            AppendNumber(out, "%08X", va_arg(args, unsigned));
            break;
        case CharT('x'):
            AppendNumber(out, "%08x", va_arg(args, unsigned));
            break;
        case CharT('d'):
            AppendSigned(out, va_arg(args, int));
            break;
        // The text is narrow in wide messages too, and its bytes are copied without conversion.
        case CharT('s'): {
            const char* text = va_arg(args, const char*);
            if (text != nullptr)
                out += text;
            break;
        }
        case CharT('c'): {
            // A character argument, as printf takes it; NUL writes nothing.
            int c = va_arg(args, int);
            if (c != 0)
                literal.Put(static_cast<CharT>(c));
            break;
        }
        case CharT('m'):
            AppendMechanism(out, va_arg(args, const CK_MECHANISM*), style);
            break;
        case CharT('t'): {
            const auto* attributes = va_arg(args, const CK_ATTRIBUTE*);
            CK_ULONG count = va_arg(args, CK_ULONG);
            AppendTemplate(out, attributes, count);
            break;
        }
        case CharT('v'): {
            const auto* slots = va_arg(args, const CK_SLOT_ID*);
            CK_ULONG count = va_arg(args, CK_ULONG);
            AppendSlotList(out, slots, count);
            break;
        }
        case CharT('p'):
            AppendContainerInfo(out, va_arg(args, const _QXContainerInfo*));
            break;
        case CharT('q'):
            AppendDataObjectInfo(out, va_arg(args, const _QXDataObjectInfo*));
            break;
        case CharT('r'):
            AppendFileInfo(out, va_arg(args, const _QX_MEM_FILEINFO*));
            break;
        case CharT('i'): {
            // The pointer is taken only for a kind that has one. For any other kind the next
            // argument stays in the list for the next conversion.
            int kind = va_arg(args, int);
            if (RecordKindTakesPointer(kind))
                AppendRecord(out, kind, va_arg(args, const void*));
            break;
        }
        default:
            // Any other letter (%e and "%%" included) takes no argument and
            // writes itself.
            literal.Put(letter);
            break;
        }
    }
}

} // namespace

// Works on a copy, which leaves the caller's list where it was. The copy is also needed for the
// reference parameter: where va_list is an array type, the parameter `args` is only a pointer and
// would not bind to it.
void AppendMessage(std::string& out, const char* format, va_list args, MechanismStyle style)
{
    va_list own;
    va_copy(own, args);
    AppendConverted(out, format, own, style);
    va_end(own);
}

void AppendMessage(std::string& out, const wchar_t* format, va_list args, MechanismStyle style)
{
    va_list own;
    va_copy(own, args);
    AppendConverted(out, format, own, style);
    va_end(own);
}

void AppendWideText(std::string& out, const wchar_t* text)
{
    if (text == nullptr)
        return;
    LiteralSink sink(out);
    for (const wchar_t* p = text; *p != 0; ++p)
        sink.Put(*p);
}

} // namespace qxlog
