// DialogFrame.cpp - frame drawing and centring of the frameless dialogs.
#include "DialogFrame.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyleOption>
#include <QWidget>

namespace dialogframe {

// Paints the style sheet frame of a borderless window and centres a window on the desktop; both
// functions act on the widget passed in and keep no state.
void PaintStyledBackground(QWidget* widget, bool mask)
{
    if (mask) {
        QPainterPath path;
        path.addRoundedRect(QRectF(widget->rect()), 5.0, 5.0);
        // The region is built from whole-pixel points, so the corners are cut without smoothing.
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
    // On a desktop 1920 wide, a box 416 wide gets x = 752.
    widget->move((desktop.width() - widget->width()) / 2, (desktop.height() - widget->height()) / 2);
}

}  // namespace dialogframe
