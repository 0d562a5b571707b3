#pragma once
// Anti-aliased thick polylines drawn straight into the pixels of a
// premultiplied ARGB32 image (the curves of the line widgets), and the wedge
// mask of the rotary knob. Both work in place on the GUI thread. Pixel
// centres are the integer coordinates.

#include <QColor>
#include <QImage>
#include <QPointF>

enum LineEndStyle { Flat = 0, Round = 1, Peak = 2 };

enum PolyLineFillStyle {
    NoFill = 0,
    FillTowardsY0 = 1,
    FillTowardsX0 = 2,
    Circular = 256,
    CircularFillTowardsY0 = 257,
    CircularFillTowardsX0 = 258,
};

struct LineStyle {
    double halfWidth = 1.0;
    int options = 0;            // bit 0: keep the image's content
    int startCap = Flat;        // LineEndStyle of an open polyline's first point
    int endCap = Flat;          // LineEndStyle of an open polyline's last point
    int join = Flat;            // LineEndStyle where two segments meet
    int fillFlags = NoFill;     // PolyLineFillStyle bits
    int fillToX = 0;            // column horizontal fill runs end at (inclusive)
    int fillToY = 0;            // row vertical fill runs end at (inclusive)
    QColor negativeSideColor;
    QColor positiveSideColor;   // also the colour of lines of half width 0 or less
    QColor centreColor;         // also the colour of the fill runs
};

struct LineSegment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double absDx = 0, absDy = 0;
    int stepX = 1, stepY = 1;
    double length = 0;
    double cos = 1, sin = 0;
    double slope = 0;
    const LineSegment* previous = nullptr;
    const LineSegment* next = nullptr;
};

// Draws the polyline through count points with style.
void rasterizePolyline(QImage& image, const LineStyle& style, const QPointF* points, int count);

// Clears every pixel outside the wedge from the ray centre -> a to the ray
// centre -> b.
void clearOutsideWedge(QImage& image, const QPointF& centre, const QPointF& a, const QPointF& b);

// The steps of the rasterizer.
void setupSegment(LineSegment& segment, const QPointF& start, const QPointF& end);
// Distance of (px, py) along the segment from its start (from the start
// point when the segment has no length).
double alongDistance(const LineSegment& segment, double px, double py);
// Signed distance of (px, py) from the segment's line; 0 without length.
double perpendicularDistance(const LineSegment& segment, double px, double py);
// Coverage 0..1 of the pixel; 0 outside the band (the scan stops), -1 outside
// the line there (the scan goes on).
double segmentCoverage(const LineStyle& style, const LineSegment& segment, double px, double py);
// Covers one pixel; 0 stops the scan of its row or column.
int plotLinePixel(QImage& image, const LineStyle& style, const LineSegment& segment, int x, int y);
// Writes colour's components unchanged into a pixel inside the image.
void setLinePixel(QImage& image, int x, int y, const QColor& colour);
void drawFillRuns(QImage& image, const LineStyle& style, int x, int y);
void rasterizeSegment(QImage& image, const LineStyle& style, const LineSegment& segment);
