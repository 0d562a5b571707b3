// Value text templates and the text comparison of the property-string reader.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "ToolkitTestApp.h"
#include "framework/ParameterInfo.h"
#include "framework/zpParameterType.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// Counts the texts it is asked for.
class CountingType : public zpParameterType {
public:
    // A type with fixed texts that counts how often each text is asked for. The counters are
    // mutable because the getters are const.
    CountingType() : zpParameterType(nullptr, nullptr, 0, 0, 0.0f, 1.0f) {}
    void getValueText(char* buffer, size_t size, float x) const override {
        ++valueAsks;
        std::snprintf(buffer, size, "v%.2f", double(x));
    }
    void getUnitText(char* buffer, size_t size, float) const override {
        ++unitAsks;
        std::snprintf(buffer, size, "dB");
    }
    mutable int valueAsks = 0;
    mutable int unitAsks = 0;
};

} // namespace

TEST(ToolkitUtilitiesTest, ParameterTextTemplates) {
    CountingType type;
    // %n is expected to give "Filter Cutoff" and %N "Cutoff".
    const ParameterInfo info{0, "Cutoff", 0, 0.5f, "Filter Cutoff", &type, "", 0, nullptr};
    struct Case {
        const ParameterInfo* info;
        const char* text;
        double value;
        const char* expected;
    };
    // Without info, %n becomes two dashes, %N three, %v one, and %u nothing. Upper-case %V and %U
    // are left as written.
    const Case cases[] = {
        {nullptr, "%n: %v %u", 0.5, "--: - "},
        {nullptr, "%N", 0.5, "---"},
        {nullptr, "%v", 0.25, "-"},
        {&info, "%n (%N) = %v %u", 0.25, "Filter Cutoff (Cutoff) = v0.25 dB"},
        {&info, "%v%v", 0.5, "v0.50v0.50"},
        {&info, "%V %U", 0.5, "%V %U"}, // case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatParameterText(c.info, QString::fromUtf8(c.text), c.value).toStdString(), c.expected) << c.text;

    // With no placeholder, the type's texts must not be asked for at all.
    type.valueAsks = type.unitAsks = 0;
    EXPECT_EQ(formatParameterText(&info, "plain", 0.5), "plain");
    EXPECT_EQ(type.valueAsks + type.unitAsks, 0) << "no placeholder, no text asked for";
}

TEST(ToolkitUtilitiesTest, ValueTextWithoutTypeIsAPercentInTheCLocale) {
    toolkitTestApplication();
    // Whatever numeric locale the process has, the decimal point stays a point.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Uses the first of these locales the machine accepts. The value is shown times 100, so 0.125
    // becomes "12.5 %" with a point, and 1e-7 becomes "1e-05 %".
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_NUMERIC, locale)) break;
    EXPECT_EQ(formatValueText(nullptr, "%v", 0.25), "25 %");
    EXPECT_EQ(formatValueText(nullptr, "%v", 0.125), "12.5 %");
    EXPECT_EQ(formatValueText(nullptr, "%v|%u|", 0.5), "50 %||");
    EXPECT_EQ(formatValueText(nullptr, "%v", 1e-7), "1e-05 %");
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// Only the sign of the result is checked. The text from position is compared with latin1, stopping
// at length bytes or a zero byte. A position outside the text compares as empty.
TEST(ToolkitUtilitiesTest, CompareTextAt) {
    struct Case {
        const char* text;
        int position;
        const char* latin1;
        int length;
        int sign; // -1, 0, 1
    };
    const Case cases[] = {
        {"RenderData", 0, "Render", 6, 0},
        {"Ren", 0, "Render", 6, -1},
        {"#OBJECT#RenderData:", 8, "RenderData", 10, 0},
        {"RenderData", 0, "Rz", 2, -1},
        {"Rz", 0, "Ra", 2, 1},
        {"Ab", 0, "Ab\0x", 4, 0}, // the text ends where latin1 has a zero byte
        {"Ab", 5, "Ab", 2, -1},   // a position beyond the end compares as empty
        {"Ab", -3, "Ab", 2, -1},
        {"", 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        const int r = compareTextAt(QString::fromLatin1(c.text), c.position, c.latin1, c.length);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.text << " @" << c.position << " " << c.latin1;
    }
    // When the text ends first, the result is minus the next latin1 character: after "Ren" that
    // character is 'd'.
    EXPECT_EQ(compareTextAt("Ren", 0, "Render", 6), -'d');
}
