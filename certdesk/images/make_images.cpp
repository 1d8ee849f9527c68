// make_images.cpp - draws the certificate tool's pictures (logo, key picture,
// white close icon, title strip of the notices, success and failure signs).
// Run by hand after a change of design; its output is committed beside it:
//   cmake --build BUILD --target certdesk_make_images
//   QT_QPA_PLATFORM=offscreen BUILD/bin/certdesk_make_images certdesk/images
// The warning sign is the prompt service's (promptor/images/warning.bmp).
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kNavy(6, 47, 91);
const QColor kBlue(0x4d, 0xad, 0xf5);

QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

bool Save(const QImage& img, const QString& dir, const char* name, const char* format)
{
    const QString path = dir + "/" + name;
    if (!img.save(path, format)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A certificate sheet with a seal, on a navy tile.
QImage Logo()
{
    QImage img = Canvas(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(13, 11, 34, 40), 3, 3);
    p.setPen(QPen(kNavy, 2.5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(19, 20 + 7 * i), QPointF(41 - 6 * (i == 2), 20 + 7 * i));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(35, 36, 18, 18));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(40, 41, 8, 8));
    return img;
}

// A USB key seen from above: body, connector, ring and a status light.
QImage KeyPicture()
{
    QImage img(124, 147, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Connector.
    p.setPen(QPen(QColor(120, 120, 120), 1.5));
    p.setBrush(QColor(215, 215, 215));
    p.drawRect(QRectF(44, 4, 36, 30));
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(51, 12, 8, 6));
    p.drawRect(QRectF(65, 12, 8, 6));
    // Body.
    QLinearGradient body(0, 34, 124, 140);
    body.setColorAt(0, QColor(28, 86, 150));
    body.setColorAt(1, kNavy);
    p.setPen(QPen(QColor(4, 30, 60), 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(24, 32, 76, 108), 16, 16);
    // Ring hole and light.
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(53, 116, 18, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 220, 120));
    p.drawEllipse(QRectF(57, 48, 10, 10));
    // Shield on the body.
    QPainterPath shield;
    shield.moveTo(62, 68);
    shield.lineTo(80, 75);
    shield.cubicTo(80, 92, 72, 102, 62, 108);
    shield.cubicTo(52, 102, 44, 92, 44, 75);
    shield.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawPath(shield);
    p.setPen(QPen(kNavy, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(53, 87), QPointF(60, 94), QPointF(72, 80)}));
    return img;
}

QImage CloseWhite()
{
    QImage img = Canvas(23, 23);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 6), QPointF(17, 17));
    p.drawLine(QPointF(17, 6), QPointF(6, 17));
    return img;
}

// The notices' title strip: a bell on a rounded band.
QImage TipsTitle()
{
    QImage img = Canvas(88, 26);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(21, 59, 108, 230));
    p.drawRoundedRect(QRectF(0.5, 0.5, 87, 25), 12.5, 12.5);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(4, 3, 20, 20));
    QPainterPath bell;
    bell.moveTo(14, 7);
    bell.cubicTo(19, 7, 19, 12, 19, 15);
    bell.lineTo(20.5, 17.5);
    bell.lineTo(7.5, 17.5);
    bell.lineTo(9, 15);
    bell.cubicTo(9, 12, 9, 7, 14, 7);
    p.setBrush(Qt::white);
    p.drawPath(bell);
    p.drawEllipse(QRectF(12.5, 17.5, 3, 3));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(32 + 18 * i, 13), QPointF(42 + 18 * i, 13));
    return img;
}

// Round signs on white, as large as the warning sign (60 x 60).
QImage Sign(const QColor& color, bool check)
{
    QImage img(60, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(5, 5, 50, 50));
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (check) {
        p.drawPolyline(QPolygonF({QPointF(18, 31), QPointF(26, 39), QPointF(42, 22)}));
    } else {
        p.drawLine(QPointF(21, 21), QPointF(39, 39));
        p.drawLine(QPointF(39, 21), QPointF(21, 39));
    }
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 || QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("-"))) {
        std::printf("usage: certdesk_make_images OUTPUT_DIR\n  draws the certificate tool's pictures into OUTPUT_DIR\n");
        return argc == 2 ? 0 : 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = Save(Logo(), dir, "logo.png", "PNG") && Save(KeyPicture(), dir, "UKey_logo.bmp", "BMP") &&
                    Save(CloseWhite(), dir, "icon_close_white.png", "PNG") &&
                    Save(TipsTitle(), dir, "tipstitle.png", "PNG") &&
                    Save(Sign(QColor(46, 160, 67), true), dir, "OK.png", "PNG") &&
                    Save(Sign(QColor(207, 34, 46), false), dir, "failed.png", "PNG");
    return ok ? 0 : 1;
}
