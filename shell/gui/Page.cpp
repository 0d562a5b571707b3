// The page classes are declared in Page.h; this unit gives FullScreenPage its
// meta-object.
#include "shell/gui/Page.h"

#include <algorithm>

void FullScreenPage::showOnLayer(int n, const QImage& px) {
    layer(n).prependFrame(px);
    requestRepaint();
}

void FullScreenPage::fadeSharpLayer(qreal value) {
    const int intensity = static_cast<int>((1.0 - std::clamp(value, qreal(0), qreal(1))) * 255.0);
    RenderData& sharp = layer(1);
    if (intensity == sharp.drawIntensity()) return;
    sharp.setDrawIntensity(intensity);
    requestRepaint();
}
