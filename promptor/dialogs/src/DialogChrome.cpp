// DialogChrome.cpp - shared look and PIN hygiene of the prompt dialogs.
#include "DialogChrome.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyleOption>
#include <QWidget>

#include "prompt_protocol.h"

namespace dialogchrome {

void PaintStyledBackground(QWidget* widget, bool mask)
{
    if (mask) {
        QPainterPath path;
        path.addRoundedRect(QRectF(widget->rect()), 5.0, 5.0);
        widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

void CenterOnDesktop(QWidget* widget)
{
    const QRect desktop = QApplication::desktop()->geometry();
    widget->move((desktop.width() - widget->width()) / 2, (desktop.height() - widget->height()) / 2);
}

qx::SecureBytes MakePinBuffer(const QString& pin1, const QString& pin2)
{
    QByteArray utf1 = pin1.toUtf8();
    QByteArray utf2 = pin2.toUtf8();
    qx::SecureBytes buffer(8 + static_cast<size_t>(utf1.size()) + static_cast<size_t>(utf2.size()));
    const size_t size = buffer.size() > qxprompt::kMaxData
                            ? 0
                            : qxprompt::BuildPinBuffer(reinterpret_cast<const uint8_t*>(utf1.constData()),
                                                       static_cast<uint32_t>(utf1.size()),
                                                       reinterpret_cast<const uint8_t*>(utf2.constData()),
                                                       static_cast<uint32_t>(utf2.size()), buffer.data(),
                                                       buffer.size());
    qx::SecureWipe(utf1.data(), static_cast<size_t>(utf1.size()));
    qx::SecureWipe(utf2.data(), static_cast<size_t>(utf2.size()));
    if (size == 0) qx::Wipe(buffer);
    return buffer;
}

void WipeString(QString& text)
{
    // Only storage of our own is overwritten: a shared or static string is
    // detached by data(), which leaves the original to its other owners.
    if (!text.isEmpty()) {
        QChar* chars = text.data();
        qx::SecureWipe(chars, static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

void WipeLineEdit(QLineEdit* edit)
{
    if (!edit) return;
    // The field's text is shared with the copy text() returns; overwrite that
    // storage in place before the field lets it go.
    QString text = edit->text();
    if (!text.isEmpty() && !text.data_ptr()->ref.isStatic()) {
        auto* chars = const_cast<QChar*>(text.constData());
        qx::SecureWipe(chars, static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text = QString();
    edit->clear();
}

}  // namespace dialogchrome
