// NoGridProxyStyle.h - the certificate table's style: the application's style
// without the focus frame on table views, so selected rows show none.
#ifndef CERTDESK_NO_GRID_PROXY_STYLE_H
#define CERTDESK_NO_GRID_PROXY_STYLE_H

#include <QProxyStyle>

class NoGridProxyStyle : public QProxyStyle {
public:
    NoGridProxyStyle() = default;
    ~NoGridProxyStyle() override = default;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

#endif  // CERTDESK_NO_GRID_PROXY_STYLE_H
