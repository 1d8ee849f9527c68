// DialogChrome.cpp - label fitting and PIN hygiene of the prompt dialogs.
#include "DialogChrome.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include "prompt_protocol.h"

namespace dialogchrome {

namespace {
int TextWidth(const QLabel* label, const QFont& font)
{
    return QFontMetrics(font).horizontalAdvance(label->text()) + 2 * label->margin() + 2;
}
}  // namespace

void FitLabelFont(QLabel* label)
{
    // One line if it fits, else two or more wrapped lines within the label's
    // height; a smaller font only where neither fits.
    QFont font = label->font();
    const int room = label->width() - 2 * label->margin() - 2;
    for (;;) {
        const QFontMetrics fm(font);
        if (fm.horizontalAdvance(label->text()) <= room) {
            label->setWordWrap(false);
            break;
        }
        const QRect wrapped = fm.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, label->text());
        if (wrapped.width() <= room && wrapped.height() <= label->height()) {
            label->setWordWrap(true);
            break;
        }
        if (font.pointSizeF() <= 6.0) break;
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label->setFont(font);
}

void FitLabelColumn(const std::initializer_list<QLabel*>& labels, int rightEdge, int minX)
{
    int need = 0;
    for (QLabel* label : labels)
        if (!label->isHidden()) need = qMax(need, TextWidth(label, label->font()));
    for (QLabel* label : labels) {
        if (need > label->width()) {
            const int x = qMax(minX, rightEdge - need);
            label->setGeometry(x, label->y(), rightEdge - x, label->height());
        }
        FitLabelFont(label);
    }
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
