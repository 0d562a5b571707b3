#pragma once
// The toolkit's shared style. Skinned widgets get it from their painter and
// toolkit menus when their look is applied; it is never the application's
// style. It lets a menu that carries zpMenuInfo draw its frame and items and
// size its items, sets the menu and combo-box behaviour hints and suppresses
// focus rectangles without a background colour. GUI thread only.

#include <QCommonStyle>

// Answers geometry questions as QCommonStyle does.
class zpCommonStyle : public QCommonStyle {
    Q_OBJECT
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

class zpStyle : public QCommonStyle {
    Q_OBJECT
public:
    // The process-wide instance, made on first use.
    static zpStyle* instance();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    zpStyle();
    ~zpStyle() override;

    zpCommonStyle* inner_;
};
