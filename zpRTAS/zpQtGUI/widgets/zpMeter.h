#pragma once
// The toolkit's linear value display: a skinned bar or slider whose handle,
// fill and markers are drawn from the frame's eight layers according to a
// value 0..1. zpFader (zpFader.h) is the editable form.
//
// The track: L is the width of a horizontal meter and the height otherwise;
// value 0 lies beginHandleOffset pixels after the start of the axis (left or
// top), value 1 endHandleOffset pixels before its end. "f" is the value as
// drawn: 1 - value when inverted.

#include <QPoint>

#include <optional>

#include "zpRTAS/zpQtGUI/zpFrame.h"

class QPainter;

class zpMeter : public zpFrame {
    Q_OBJECT
public:
    enum FaderMode { MoveFader = 0, ResizeFader = 1, ClipFader = 2, ClipFaderRelative = 3, AnimatedFader = 4 };
    Q_ENUM(FaderMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

private:
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(FaderMode faderMode READ faderMode WRITE setFaderMode)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int handleLayer READ handleLayer WRITE setHandleLayer)
    Q_PROPERTY(int beginHandleOffset READ beginHandleOffset WRITE setBeginHandleOffset)
    Q_PROPERTY(int endHandleOffset READ endHandleOffset WRITE setEndHandleOffset)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool invMouseWheel READ invMouseWheel WRITE setInvMouseWheel)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)

public:
    explicit zpMeter(QWidget* parent = nullptr, const char* name = nullptr);
    ~zpMeter() override;

    virtual void paintHandle(QPainter* painter);
    virtual void paintBackground(QPainter* painter);
    virtual void paintOffsetCorona(QPainter* painter);
    // Where the handle's centre lies along the axis (the full length L).
    virtual int handlePosition();

    void paintContent(QPainter* painter) override;

    // The value under a point (not clamped); none when the track has no
    // length between its offsets.
    std::optional<double> positionToValue(const QPoint& point) const;

    double value() const { return value_; }
    double zeroValue() const { return zeroValue_; }
    double defaultValue() const { return defaultValue_; }
    double minWidth() const { return minWidth_; }
    FaderMode faderMode() const { return faderMode_; }
    int coronaLayer() const { return coronaLayer_; }
    int handleLayer() const { return handleLayer_; }
    int beginHandleOffset() const { return beginHandleOffset_; }
    int endHandleOffset() const { return endHandleOffset_; }
    bool horizontal() const { return horizontal_; }
    bool inverted() const { return inverted_; }
    bool invMouseWheel() const { return invMouseWheel_; }
    bool enableOffsetCorona() const { return enableOffsetCorona_; }
    OffsetCoronaType offsetCoronaType() const { return offsetCoronaType_; }
    double morphLength() const { return morphLength_; }
    bool showMorph() const { return showMorph_; }
    QPoint morphOffset() const { return morphOffset_; }
    int morphEnableLayer() const { return morphEnableLayer_; }
    int morphDisableLayer() const { return morphDisableLayer_; }
    double valueOffset() const { return valueOffset_; }

signals:
    void changeMorphLength(double value);
    void unassignMorph();

public slots:
    void setValue(double val) override;
    void setZeroValue(double val);
    void setDefaultValue(double defVal);
    void setFaderMode(FaderMode mode);
    void setHandleLayer(int layer);
    void setCoronaLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setBeginHandleOffset(int offset);
    void setEndHandleOffset(int offset);
    void setHorizontal(bool horz);
    void setInverted(bool inverted);
    void setInvMouseWheel(bool invMouseWheel);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setMinWidth(double width);
    void setValueOffset(double off);

protected:
    // Track length along the axis, and the length between the offsets.
    int trackLength() const;
    int innerTrackLength() const { return trackLength() - beginHandleOffset_ - endHandleOffset_; }
    double drawnValue() const { return inverted_ ? 1.0 - value_ : value_; }
    // A layer without animation, fake image or text draws nothing.
    static bool isEmptyLayer(const RenderData& data);
    void paintRangeBar(QPainter* painter, RenderData& data);

    FaderMode faderMode_ = MoveFader;
    double value_ = 0;
    double zeroValue_ = 0;
    double defaultValue_ = 0.5;
    double valueOffset_ = 0;
    bool horizontal_ = false;
    bool enableOffsetCorona_ = false;
    OffsetCoronaType offsetCoronaType_ = Relative;
    int coronaLayer_ = -1;
    int handleLayer_ = 1;
    int beginHandleOffset_ = 0;
    int endHandleOffset_ = 0;
    bool inverted_ = false;
    bool invMouseWheel_ = false;
    bool showMorph_ = false;
    double morphLength_ = 0;
    int morphEnableLayer_ = 0;
    int morphDisableLayer_ = 0;
    QPoint morphOffset_{0, 0};
    double minWidth_ = 0;
};
