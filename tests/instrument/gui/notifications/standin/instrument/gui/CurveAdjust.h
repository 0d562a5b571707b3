#pragma once
// Stand-in for the curve editor: the fields and the curve lookup that the
// notifications write and read, with a straight curve.
#include "zpRTAS/zpQtGUI/zpFrame.h"

class CurveAdjust : public zpFrame {
public:
    using zpFrame::zpFrame;
    double curveAt(double x) const { return startLevel + (endLevel - startLevel) * x; }

    float startLevel = 0.0f;
    float endLevel = 1.0f;
    int cachedWidth = 0;
    int cachedHeight = 0;
    int markerX = -10;
    int markerY = -10;
};
