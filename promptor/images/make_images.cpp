// make_images.cpp - draws the prompt service's pictures (icons, PIN dot,
// strength bars, Caps Lock keys, warning sign, logo, wait animation). Run by
// hand after a change of design; its output is committed beside it:
//   cmake --build BUILD --target promptor_make_images && BUILD/bin/promptor_make_images promptor/images
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <vector>

namespace {

// Used by the keyboard icon and the logo. The wait animation ends its palette on the same 6, 47,
// 91 through its own literals in WriteWaitingGif, so a change of colour has to be made in both
// places.
const QColor kNavy(6, 47, 91);

// The fill is needed because a new QImage holds uninitialised pixels; whatever a drawing leaves
// untouched stays transparent.
QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// The format is given explicitly instead of being taken from the file extension. An unwritable
// folder and a format Qt has no writer for both end up here as false, with the path on stderr.
bool Save(const QImage& img, const QString& dir, const char* name, const char* format)
{
    const QString path = dir + "/" + name;
    if (!img.save(path, format)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage CloseIcon()
{
    QImage img = Canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
    return img;
}

QImage KeyboardIcon()
{
    QImage img = Canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kNavy, 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 5.5, 21, 13), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    // Two rows of five keys: columns start at x = 4, 7.4, 10.8, 14.2 and 17.6, so the last key
    // ends at 19.6, inside the body's right edge at 22.5. The second row ends at y = 13.2, above
    // the space bar at 14.6.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col) p.drawRect(QRectF(4 + col * 3.4, 8 + row * 3.2, 2, 2));
    p.drawRect(QRectF(7, 14.6, 10, 1.8));
    return img;
}

QImage PinDot()
{
    QImage img = Canvas(28, 28);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawEllipse(QRectF(7, 7, 14, 14));
    return img;
}

QImage StrengthBar(const QColor& color)
{
    QImage img(54, 6, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A radius of 3 is half the height, which makes both ends full half circles.
    p.drawRoundedRect(QRectF(0, 0, 54, 6), 3, 3);
    return img;
}

QImage CapsLockKey(bool on)
{
    QImage img = Canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(0x73, 0xa5, 0xff) : QColor(0xab, 0xab, 0xab));
    p.drawRoundedRect(QRectF(0, 0, 32, 32), 5, 5);
    // An upward arrow with a bar below it.
    QPainterPath arrow;
    // The outline is symmetric about x = 16, the middle of the key; the shaft and the bar below
    // share the span 11.5 to 20.5.
    arrow.moveTo(16, 5);
    arrow.lineTo(26, 16);
    arrow.lineTo(20.5, 16);
    arrow.lineTo(20.5, 22);
    arrow.lineTo(11.5, 22);
    arrow.lineTo(11.5, 16);
    arrow.lineTo(6, 16);
    arrow.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.drawRect(QRectF(11.5, 24.5, 9, 2.5));
    return img;
}

QImage WarningSign()
{
    // Opaque white instead of Canvas(), as this picture is saved as a BMP and does not rely on
    // transparency.
    QImage img(60, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    tri.moveTo(30, 5);
    tri.lineTo(56, 53);
    tri.lineTo(4, 53);
    tri.closeSubpath();
    p.setPen(QPen(QColor(0xd9, 0x8c, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0xc1, 0x2e));
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawRoundedRect(QRectF(27, 19, 6, 21), 3, 3);
    p.drawEllipse(QRectF(26.5, 42.5, 7, 7));
    return img;
}

QImage Logo(int size)
{
    QImage img = Canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32-unit grid and the painter scales them, so Logo(48) draws at 1.5.
    // The divisor is a floating-point number because an integer division would drop that fraction.
    const qreal s = size / 32.0;
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    // A key: ring and bit.
    p.setPen(QPen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6, 8, 10, 10));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(QPointF(16, 13), QPointF(26, 13));
    p.drawLine(QPointF(23, 13), QPointF(23, 18));
    p.drawLine(QPointF(26, 13), QPointF(26, 17));
    return img;
}

// ---- animated GIF ---------------------------------------------------------------

// Variable-width LZW as GIF wants it, least significant bit first.
class LzwWriter {
public:
    explicit LzwWriter(int minCodeSize) : m_min(minCodeSize) {}

    std::vector<unsigned char> encode(const std::vector<unsigned char>& pixels)
    {
        // For a minimum code size of 4, pixels are codes 0 to 15, clear is 16, end is 17 and the
        // first table entry is 18.
        const int clear = 1 << m_min, end = clear + 1;
        reset();
        put(clear);
        int prefix = -1;
        for (unsigned char px : pixels) {
            if (prefix < 0) { prefix = px; continue; }
            // A table entry is a known string plus one pixel. The prefix code is below 4096 and
            // the pixel below 256, so the key needs 20 bits and no two pairs share one.
            const long key = (long(prefix) << 8) | px;
            auto it = find(key);
            if (it >= 0) { prefix = it; continue; }
            put(prefix);
            if (m_next < 4096) {
                m_keys.push_back(key);
                m_codes.push_back(m_next++);
                // The decoder adds each entry one code later than this side, so the width grows
                // only after the entry 1 << m_width itself is assigned. Starting at 5 bits, adding
                // code 32 makes m_next 33, and the next code is written in 6 bits. GIF allows no
                // more than 12.
                if (m_next > (1 << m_width) && m_width < 12) ++m_width;
            } else {
                // The clear code must go out before reset(), since the decoder still reads at the
                // old width; reset() then narrows it.
                put(clear);
                reset();
            }
            prefix = px;
        }
        if (prefix >= 0) put(prefix);
        put(end);
        // Pads the last partial byte with zero bits.
        if (m_bits) m_out.push_back(static_cast<unsigned char>(m_acc));
        return m_out;
    }

private:
    // Linear search over at most about 4,000 entries; -1 is free to mean "absent" because codes
    // are not negative.
    int find(long key) const
    {
        for (size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == key) return m_codes[i];
        return -1;
    }
    void reset()
    {
        m_keys.clear();
        m_codes.clear();
        m_next = (1 << m_min) + 2;
        m_width = m_min + 1;
    }
    void put(int code)
    {
        // Fewer than 8 bits are pending on entry, so with a 12-bit code at most 19 are held, and
        // the new code goes above the older ones.
        m_acc |= static_cast<unsigned long>(code) << m_bits;
        m_bits += m_width;
        while (m_bits >= 8) {
            m_out.push_back(static_cast<unsigned char>(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }

    int m_min;
    int m_next = 0;
    int m_width = 0;
    unsigned long m_acc = 0;
    int m_bits = 0;
    // m_keys and m_codes run in parallel: the code of m_keys[i] is m_codes[i].
    std::vector<long> m_keys;
    std::vector<int> m_codes;
    std::vector<unsigned char> m_out;
};

bool WriteWaitingGif(const QString& path)
{
    const int size = 48, frames = 12;
    // Palette: white background, then 16 shades from light gray to navy.
    std::vector<QColor> palette{Qt::white};
    // These 15 shades and white make exactly the 16 entries that the colour table in the header
    // announces; another count would shift all the bytes after it.
    for (int i = 0; i < 15; ++i) {
        const qreal t = i / 14.0;
        palette.emplace_back(int(220 + (6 - 220) * t), int(224 + (47 - 224) * t), int(230 + (91 - 230) * t));
    }
    QByteArray gif("GIF89a");
    auto u16 = [&gif](int v) { gif.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    u16(size);
    u16(size);
    gif.append(char(0xF3)).append(char(0)).append(char(0));  // global table of 16 colours
    for (const QColor& c : palette) gif.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
    // The length is passed because the block contains NUL bytes, at which a plain append would
    // stop.
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (int f = 0; f < frames; ++f) {
        QImage img(size, size, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        // Without smoothing every pixel has an exact palette colour, so the search below loses
        // nothing.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        for (int k = 0; k < frames; ++k) {
            const int age = (f - k + frames) % frames;  // 0: the leading dot
            // With 12 dots, age 0 gives shade 14, palette entry 15 (navy), and age 11 gives shade
            // 0, entry 1 (the lightest gray).
            const int shade = 14 - qMin(14, age * 14 / (frames - 1));
            p.setBrush(palette[size_t(1 + shade)]);
            // Dot 0 sits at the top, and as y grows downwards the following dots run clockwise.
            // Radius 17 plus the dot's 4 stays within 3 to 45 of the 48 pixels.
            const qreal a = 2 * M_PI * k / frames - M_PI / 2;
            const QPointF c(size / 2 + 17 * qCos(a), size / 2 + 17 * qSin(a));
            p.drawEllipse(c, 4.0, 4.0);
        }
        p.end();
        std::vector<unsigned char> pixels;
        pixels.reserve(size * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = img.pixelColor(x, y);
                size_t best = 0;
                int bestDist = 1 << 30;
                for (size_t i = 0; i < palette.size(); ++i) {
                    const int dr = c.red() - palette[i].red(), dg = c.green() - palette[i].green(),
                              db = c.blue() - palette[i].blue();
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestDist) { bestDist = d; best = i; }
                }
                pixels.push_back(static_cast<unsigned char>(best));
            }
        gif.append("\x21\xF9\x04\x00", 4);
        u16(8);  // 80 ms a frame
        gif.append(char(0)).append(char(0));
        gif.append(char(0x2C));
        u16(0);
        u16(0);
        u16(size);
        u16(size);
        gif.append(char(0));
        // Four bits cover the palette indexes 0 to 15; a larger palette needs a larger value here
        // and in the header.
        const int minCode = 4;
        gif.append(char(minCode));
        const std::vector<unsigned char> data = LzwWriter(minCode).encode(pixels);
        // GIF image data comes in blocks of at most 255 bytes, each after its length: 600 bytes
        // become 255, 255 and 90. The zero length after the loop ends the image.
        for (size_t off = 0; off < data.size(); off += 255) {
            const size_t n = qMin<size_t>(255, data.size() - off);
            gif.append(char(n));
            gif.append(reinterpret_cast<const char*>(data.data() + off), int(n));
        }
        gif.append(char(0));
    }
    gif.append(char(0x3B));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(gif) == gif.size();
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before QGuiApplication exists, so the help needs no display.
    if (argc > 1 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        std::printf("usage: promptor_make_images [DIR]\n"
                    "Draws the prompt dialogs' pictures (icons, PIN dots, strength bars, Caps Lock keys,\n"
                    "warning sign, logo, waiting animation) into DIR (default: the current folder).\n");
        return 0;
    }
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The chain stops at the first picture that cannot be written; those saved before it stay in
    // the folder, and the exit code is 1.
    bool ok = Save(CloseIcon(), dir, "icon_close.png", "PNG") && Save(KeyboardIcon(), dir, "icon_keyboard.png", "PNG") &&
              Save(PinDot(), dir, "pinbig.png", "PNG") &&
              Save(StrengthBar(QColor(0xd8, 0xd8, 0xd8)), dir, "pinstrength_gray.png", "PNG") &&
              Save(StrengthBar(QColor(0xe2, 0x35, 0x35)), dir, "pinstrength_weak.png", "PNG") &&
              Save(StrengthBar(QColor(0xf1, 0xb1, 0x46)), dir, "pinstrength_middle.png", "PNG") &&
              Save(StrengthBar(QColor(0x4a, 0xca, 0x36)), dir, "pinstrength_strong.png", "PNG") &&
              Save(CapsLockKey(false), dir, "softkeyboardcapslock.png", "PNG") &&
              Save(CapsLockKey(true), dir, "softkeyboardcapslockopen.png", "PNG") &&
              Save(WarningSign(), dir, "warning.bmp", "BMP") && Save(Logo(32), dir, "logo.ico", "ICO");
    ok = ok && WriteWaitingGif(dir + "/waiting.gif");
    return ok ? 0 : 1;
}
