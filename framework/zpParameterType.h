#pragma once
// Parameter value types: immutable objects that turn a parameter's normalised
// value (0..1) into a plain value, a value text and a unit text, step indexes
// and increments, and parse typed text back into a normalised value.
//
// Text operations write into the caller's buffer of the given size: the text
// is truncated to fit and always terminated (nothing is written when the size
// is 0). kTextBufferSize fits every value text together with its unit.
// Text operations allocate nothing; the objects never change after load, so
// any thread may use them without locking.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class zpParameterType {
public:
    static constexpr size_t kTextBufferSize = 64;

    zpParameterType(const char* format, const char* unit, int32_t firstStep, int32_t numSteps,
                    float minimum, float maximum, int32_t flag = 1);
    zpParameterType(const zpParameterType&) = delete;
    zpParameterType& operator=(const zpParameterType&) = delete;

    virtual ~zpParameterType();
    // Value text without unit.
    virtual void getValueText(char* buffer, size_t size, float x) const = 0;
    // The unit text (empty when the type has none).
    virtual void getUnitText(char* buffer, size_t size, float x) const;
    // Value text, one blank, unit text (the blank is written even without unit).
    virtual void getValueWithUnitText(char* buffer, size_t size, float x) const;
    // firstStep + min(numSteps, round(numSteps * x)); never below firstStep.
    virtual int32_t toStepIndex(float x) const;
    // Normalised value of a step index, 0 at or below the first, 1 at or above the last.
    virtual float fromStepIndex(int32_t index) const;
    // Normalised value of a typed text; the current value x when it cannot be read.
    virtual double fromText(const char* text, double x) const;
    // The normalised value a typed text names; false when it names none (a
    // text fromText cannot read: it answers with whatever current value it
    // is given, so two different current values tell such a text apart).
    bool valueOfText(const char* text, double* value) const;
    virtual float toPlain(float x) const;
    // Moves x by count fine steps (mode 2: coarse steps), clamped to 0..1.
    virtual float increment(float x, int32_t count, int32_t mode) const;
    virtual int32_t getNumSteps() const;
    virtual const char* const* getValueList(int32_t* count) const;
    virtual int32_t getFlag() const;
    virtual void setFlag(int32_t flag);
    virtual float getNormalisedMinimum() const;
    virtual float getNormalisedMaximum() const;
    // Counted up when a type's value list changes, so that views showing the
    // list know to rebuild it (0 for the fixed lists of static types).
    int32_t getListRevision() const { return listRevision_.load(std::memory_order_acquire); }
    void setListRevision(int32_t revision) { listRevision_.store(revision, std::memory_order_release); }

protected:
    // Removes the sign of a signed zero ("-0.0" -> "0.0"); "+0.5" keeps its sign.
    static void stripZeroSign(char* text);
    // Step of x relative to firstStep, clamped to 0..numSteps.
    int32_t stepOf(float x) const;
    // The increment of the integer-like types, in steps (coarse: coarseStep).
    float incrementSteps(float x, int32_t count, int32_t mode) const;
    // Normalised value of a step index read from text, clamped to the step range.
    double normaliseStep(int64_t index) const;

    const char* format_;  // printf format, or null for automatic formatting
    const char* unit_;    // may be null
    int32_t firstStep_;
    int32_t numSteps_;    // 0 for continuous types
    int32_t flag_;
    float minimum_;
    float maximum_;
    int32_t coarseStep_ = 1;  // integer-like types: steps of a coarse increment
    std::atomic<int32_t> listRevision_{0};
};

// Linear: plain = minimum + (maximum - minimum) * x. A reversed range
// (maximum < minimum) is allowed.
class zpParameterTypeFloat : public zpParameterType {
public:
    zpParameterTypeFloat(const char* format, const char* unit, float minimum, float maximum,
                         int32_t flag = 1);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

// Percent and bipolar percent: linear, exactly as zpParameterTypeFloat; they
// differ only by their field values.
class zpParameterTypePercent : public zpParameterTypeFloat {
public:
    using zpParameterTypeFloat::zpParameterTypeFloat;
};

class zpParameterTypeBiPercent : public zpParameterTypeFloat {
public:
    using zpParameterTypeFloat::zpParameterTypeFloat;
};

// Linear decibels of an EQ band (cut and boost); flag 0 like the dB types.
class zpParameterTypeCutBoost : public zpParameterTypeFloat {
public:
    zpParameterTypeCutBoost(const char* format, const char* unit, float minimum, float maximum);
};

// plain = minimum + (maximum - minimum) * x^2.
class zpParameterTypeSquared : public zpParameterType {
public:
    zpParameterTypeSquared(const char* format, const char* unit, float minimum, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

// Bipolar square around the middle: y = 2x - 1, plain = sign(y) * y^2 * maximum.
class zpParameterTypeBiSquared : public zpParameterType {
public:
    zpParameterTypeBiSquared(const char* format, const char* unit, float minimum, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

// plain = minimum + (maximum - minimum) * x^exponent.
class zpParameterTypePower : public zpParameterType {
public:
    zpParameterTypePower(const char* format, const char* unit, float minimum, float maximum,
                         float exponent);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;

private:
    float exponent_;
};

// Exponential: plain = minimum * exp(x * ln(maximum / minimum)); minimum > 0.
// Without a format the value is shown with an engineering prefix before the
// unit (12.5 ms, 2.50 kHz).
class zpParameterTypeExp : public zpParameterType {
public:
    zpParameterTypeExp(const char* format, const char* unit, float minimum, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;

private:
    float k_;  // ln(maximum / minimum)
};

// Times in seconds, exponential like zpParameterTypeExp; with a linear factor
// L > 0 the lowest 2 % of the range are linear (plain = L * x). Shown in ms
// below one second.
class zpParameterTypeSec : public zpParameterType {
public:
    zpParameterTypeSec(const char* format, float minimum, float maximum, float linearFactor = 0.0f);
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;

private:
    float k_;       // ln(maximum / minimum)
    float linear_;  // L
};

// Decibels with x the square root of the gain relative to the maximum:
// plain = 20 log10(x^2) + maximum. Values below the minimum show belowMinimum.
class zpParameterTypedB : public zpParameterType {
public:
    zpParameterTypedB(const char* format, const char* unit, float minimum, float maximum,
                      const char* belowMinimum);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
    // Normalised value of a decibel value; 0 below the minimum or for NaN.
    virtual float fromPlain(float decibels) const;

protected:
    const char* belowMinimum_;
};

// Integer steps firstStep..lastStep; coarse increments move by coarseStep.
class zpParameterTypeInt : public zpParameterType {
public:
    zpParameterTypeInt(const char* format, const char* unit, int32_t firstStep, int32_t lastStep,
                       int32_t coarseStep);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float increment(float x, int32_t count, int32_t mode) const override;
};

// Integer steps whose step 0 shows a text of its own ("OMNI", "Any", "Patch").
class zpParameterTypeOff123 : public zpParameterType {
public:
    zpParameterTypeOff123(const char* zeroText, const char* unit, int32_t firstStep,
                          int32_t lastStep, int32_t coarseStep);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float increment(float x, int32_t count, int32_t mode) const override;
};

// Two steps shown as "Off" and "On".
class zpParameterTypeOnOff : public zpParameterType {
public:
    zpParameterTypeOnOff();
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float increment(float x, int32_t count, int32_t mode) const override;
};

// MIDI note numbers shown as note names ("C#3") or, with octave base 0, as numbers.
class zpParameterTypeNote : public zpParameterType {
public:
    // The octave shown for note 60 (3 or 4), or 0 to show plain note numbers.
    // Process-wide; set by the engine's octave-display setting.
    static inline std::atomic<int32_t> noteOctaveBase{3};

    zpParameterTypeNote(const char* format, const char* unit, int32_t firstStep, int32_t lastStep,
                        int32_t coarseStep);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float increment(float x, int32_t count, int32_t mode) const override;
};

// Pan shown as "L 30", "<C>", "R 100"; plain value 0..span (linear).
class zpParameterTypePan : public zpParameterType {
public:
    // sideLetters: left, centre and right letter, e.g. "LCR".
    zpParameterTypePan(const char* sideLetters, float span);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

// A choice list built from a '|'-separated text; step i is item i.
class zpParameterTypeString : public zpParameterType {
public:
    explicit zpParameterTypeString(const char* itemList);
    ~zpParameterTypeString() override;
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float increment(float x, int32_t count, int32_t mode) const override;
    const char* const* getValueList(int32_t* count) const override;

private:
    std::unique_ptr<char[]> text_;          // the item texts, each terminated
    std::unique_ptr<const char*[]> items_;  // pointers into text_
    int32_t count_;
};

namespace Rux::Vy {

// Balance of left and right delay times: "50:100" .. "100:100" .. "100:50".
class zpParameterTypeDelayRatio : public zpParameterType {
public:
    zpParameterTypeDelayRatio(const char* format, const char* unit, float minimum, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

// Delay times in milliseconds on a square curve, plain = minimum + (maximum -
// minimum) x^2. The text shows the time itself: whole milliseconds below
// 999.5 ms, seconds with two decimals from there on, and the unit ("ms" or
// "s") always names the unit of the number shown.
class ParameterInfoDelayTime : public zpParameterTypeSquared {
public:
    using zpParameterTypeSquared::zpParameterTypeSquared;
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;

protected:
    bool inSeconds(float x) const;
};

// The delay-time type of the synced stereo delays: the same curve and texts.
class zpParameterTypeDelayTime : public ParameterInfoDelayTime {
public:
    using ParameterInfoDelayTime::ParameterInfoDelayTime;
};

// LFO rates and times with the plain value 1 at the middle: with y = x - 0.5,
// plain = 1 + b y below the middle and 1 + (c y^2 + b) y above it.
class zpParameterTypeLfoRate : public zpParameterType {
public:
    // The format is kept but not used: the value text picks its own precision.
    zpParameterTypeLfoRate(const char* format, const char* unit, float minimum, float maximum,
                           float b, float c);
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;

private:
    float b_;
    float c_;
};

} // namespace Rux::Vy
