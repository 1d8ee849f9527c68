// NoGridProxyStyle.cpp - no focus frame in table views.
#include "NoGridProxyStyle.h"

#include <QTableView>

// Drops the focus frame only when the widget is a table view; a null widget or any other element
// goes to QProxyStyle.
void NoGridProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && widget && qobject_cast<const QTableView*>(widget)) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
