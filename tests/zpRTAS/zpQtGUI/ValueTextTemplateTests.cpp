// Value directives of layer texts: the laws, the modifiers, the literal
// copying of what cannot be read, the named texts and the process locale.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "zpRTAS/zpQtGUI/zpFrame.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// Records each format and value it is asked for. It answers %n, %v and %u and puts any other
// format in brackets.
class NamingRequester : public ValueStringRequester {
public:
    QString requestValueText(QString format, double value) override {
        asked += format + QLatin1Char('@') + QString::number(value) + QLatin1Char(';');
        if (format == "%n") return "Cutoff";
        if (format == "%v") return "440";
        if (format == "%u") return "Hz";
        return "[" + format + "]";
    }
    QString asked;
};

struct Case {
    const char* text;
    double x;
    const char* expected;
};

// Two decimals unless .N is given. %d is expected as 20*log10(x) for x up to 1 (0.5 gives -6.02)
// and 0.00 above 1. %f maps 0..1 logarithmically onto 20..20000, so 0.5 gives sqrt(20*20000) =
// 632.46; with >100<1000 it gives 316. A directive that cannot be read is copied literally.
const Case kCases[] = {
    {"%l", 0.25, "0.25"},
    {"%.0*100l", 0.25, "25"},
    {"%>-10<10l", 0.5, "0.00"},
    {"%>-10<10l", 1.0, "10.00"},
    {"%d", 1.0, "0.00"},
    {"%d", 0.5, "-6.02"},
    {"%d", 2.0, "0.00"},
    {"%+d", 2.0, "+0.00"},
    {"%d", 0.0, "-inf"},
    {"%f", 0.0, "20.00"},
    {"%f", 1.0, "20000.00"},
    {"%f", 0.5, "632.46"},
    {"%.0>100<1000f", 0.5, "316"},
    {"%>1.5e1<2.5e1.1l", 0.5, "20.0"},
    {"%>-0.5<0.5l", 0.25, "-0.25"},
    {"50%%", 0.5, "50%"},
    {"a %q b", 0.5, "a %q b"},
    {"gain %.", 0.5, "gain %."},
    {"%.x%l", 0.5, "%.x0.50"},
    {"%>%l", 0.5, "%>0.50"},
    {"%+l dB", -0.5, "-0.50 dB"},
    {"%n: %v %u", 0.5, "%n: %v %u"},
    {"%l \xc3\xa9%l", 1.0, "1.00 \xc3\xa9" "1.00"},
    {"%\xe2\x82\xacl", 1.0, "%\xe2\x82\xacl"},
};

// With no requester, %n, %v and %u are expected to stay as written.
void expectTable() {
    for (const Case& c : kCases) {
        EXPECT_EQ(expandValueText(QString::fromUtf8(c.text), c.x, nullptr), QString::fromUtf8(c.expected))
            << c.text << " at " << c.x;
    }
}

// A locale whose decimal separator is a comma, when the machine has one.
const char* decimalCommaLocale() {
    // Leaves LC_ALL set to the first installed locale with a comma decimal point. If none is found
    // it sets "C" and returns null.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                             "ru_RU.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') return name;
    }
    std::setlocale(LC_ALL, "C");
    return nullptr;
}

} // namespace

TEST(ValueTextTemplates, Table) { expectTable(); }

TEST(ValueTextTemplates, TableUnderDecimalCommaLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* name = decimalCommaLocale();
    if (!name) GTEST_SKIP() << "no decimal-comma locale installed on this machine";
    expectTable();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(ValueTextTemplates, NamedDirectivesGoToTheRequester) {
    NamingRequester requester;
    EXPECT_EQ(expandValueText("%n: %v %u", 0.5, &requester), "Cutoff: 440 Hz");
    EXPECT_EQ(requester.asked, "%n@0.5;%v@0.5;%u@0.5;");
    // The sign is put on before the lookup.
    requester.asked.clear();
    // The + sign is put into the format passed to the requester, while .1 is not. The unknown %t
    // goes to the requester as well.
    EXPECT_EQ(expandValueText("<%+v|%.1N|%t>", 0.25, &requester), "<[+%v]|[%N]|[%t]>");
    EXPECT_EQ(requester.asked, "+%v@0.25;%N@0.25;%t@0.25;");
}
