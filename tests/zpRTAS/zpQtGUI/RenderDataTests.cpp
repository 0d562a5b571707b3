// Property strings of skin layers: framing, every key of the render language,
// the reading rules for numbers, colours and names, and the commands.

#include <gtest/gtest.h>

#include <QTextStream>

#include "SkinTestSupport.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

// The full text of a default layer: the header, then every key with its type in brackets and a
// closing ";", colours with alpha ff, in the order toString writes them.
const char* const kDefaultLayer =
    "#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;pixmapAnimation[QString]=;"
    "pixmapOffset[QPoint]=0 0;drawIntensity[int]=256;drawMode[RenderMode]=Normal;"
    "pixmapAlignment[Alignment]=TopLeft;shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;"
    "shadowColor[QColor]=0xff000000;bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;bumpBottom[int]=-1;"
    "bumpShrink[QSize]=0 0;bumpClipMode[int]=0;text[QString]=;textOffset[QPoint]=0 0;"
    "textAlignment[Alignment]=TopLeft;textColor[QColor]=0xffffffff;colorTL[QColor]=0xff000000;"
    "colorBR[QColor]=0xffffffff;colorIntensity[int]=0;gradientAngle[int]=0;prerender[bool]=0;";

// The entry of one key in a layer's text form.
QString entryOf(const RenderData& layer, const QString& key) {
    // The search is for "key[", so a key that begins another one, such as text and textColor, is
    // not confused; escaping keeps ";" out of values, so the next ";" ends the entry.
    const QString text = layer.toString();
    const int start = text.indexOf(key + QLatin1Char('['));
    // An absent key gives an empty string; otherwise the entry runs up to and including its ";".
    return start < 0 ? QString() : text.mid(start, text.indexOf(QLatin1Char(';'), start) - start + 1);
}

} // namespace

TEST(RenderDataTest, DefaultLayerIsWrittenInFullAndEveryFieldSurvivesARoundTrip) {
    skintest::ensureApplication();
    RenderData plain;
    EXPECT_EQ(plain.toString(), QString::fromLatin1(kDefaultLayer));

    RenderData layer;
    const QString settings = QStringLiteral(
        "fakePixmap[bool]=1;transparentFakePixmap[bool]=1;pixmapAnimation[QString]=png/none.png;"
        "pixmapOffset[QPoint]=3 -4;drawIntensity[int]=150;drawMode[RenderMode]=Subtract;"
        "pixmapAlignment[Alignment]=BottomCenter;shadowOffset[QPoint]=-1 2;shadowBlur[int]=3;"
        "shadowIntensity[int]=99;shadowColor[QColor]=0x123456;bumpLeft[int]=1;bumpTop[int]=2;bumpRight[int]=3;"
        "bumpBottom[int]=4;bumpShrink[QSize]=5 6;bumpClipMode[int]=2;text[QString]=Hello world;"
        "textOffset[QPoint]=7 8;textAlignment[Alignment]=CenterRight;textColor[QColor]=0xdcdcdc;"
        "colorTL[QColor]=0x010203;colorBR[QColor]=0xa0b0c0;colorIntensity[int]=77;gradientAngle[int]=-45;");
    // In property mode the return value counts the characters consumed; the whole string's length
    // means every entry was read.
    EXPECT_EQ(layer.fromString(settings, false), settings.size());

    RenderData copy;
    const QString written = layer.toString();
    // The written text starts with the header, so it is read back in header mode.
    EXPECT_EQ(copy.fromString(written, true), written.size());
    EXPECT_EQ(copy.toString(), written);
    EXPECT_TRUE(copy.fakePixmap());
    EXPECT_TRUE(copy.transparentFakePixmap());
    EXPECT_EQ(copy.pixmapAnimation(), QStringLiteral("png/none.png"));
    EXPECT_EQ(copy.pixmapOffset(), QPoint(3, -4));
    EXPECT_EQ(copy.drawMode(), RenderData::Subtract);
    EXPECT_EQ(copy.pixmapAlignment(), RenderData::BottomCenter);
    EXPECT_EQ(copy.shadowColor(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(copy.bumpShrink(), QSize(5, 6));
    EXPECT_EQ(copy.text(), QStringLiteral("Hello world"));
    EXPECT_EQ(copy.textAlignment(), RenderData::CenterRight);
    EXPECT_EQ(copy.gradientAngle(), -45);
    // textColor was given as 0xdcdcdc without alpha and is written back with alpha ff.
    EXPECT_EQ(entryOf(copy, QStringLiteral("textColor")), QStringLiteral("textColor[QColor]=0xffdcdcdc;"));
}

TEST(RenderDataTest, TextValuesAreEscapedAndColoursAreAlwaysOpaque) {
    RenderData layer;
    layer.setText(QStringLiteral("a;b|c"));
    // ";" becomes "|c" and "|" becomes "||", so a;b|c is written as a|cb||c.
    EXPECT_EQ(entryOf(layer, QStringLiteral("text")), QStringLiteral("text[QString]=a|cb||c;"));
    RenderData back;
    back.fromString(layer.toString(), true);
    // Reading undoes both escapes. In the single pass below, "||" gives "|", "|c" gives ";", "|x"
    // is no escape and stays, and the closing lone "|" stays, giving "|;|x|".
    EXPECT_EQ(back.text(), QStringLiteral("a;b|c"));

    // Unescaping is one left-to-right pass; a lone "|" stays.
    EXPECT_EQ(StringifyData::unescape(QStringLiteral("|||c|x|")), QStringLiteral("|;|x|"));

    RenderData red;
    // The given alpha 00 is dropped; the colour is read as opaque red.
    red.fromString(QStringLiteral("shadowColor[QColor]=0x00ff0000;"), false);
    EXPECT_EQ(red.shadowColor(), QColor(255, 0, 0));
    EXPECT_EQ(red.shadowColor().alpha(), 255);
    EXPECT_EQ(entryOf(red, QStringLiteral("shadowColor")), QStringLiteral("shadowColor[QColor]=0xffff0000;"));
}

TEST(RenderDataTest, ReadingRulesOfNamesAndNumbers) {
    struct Case {
        const char* entry;
        int drawIntensity;
        QPoint offset;
    };
    // Numbers take 0x or 0X for hex, 0b for binary and a leading 0 for octal (017 is 15), allow
    // leading spaces and read unreadable or empty text as 0. A point with one number gets y 0;
    // drawIntensity then keeps its default 256.
    const Case numbers[] = {
        {"drawIntensity[int]=0x1F;", 31, {}},   {"drawIntensity[int]=0X10;", 16, {}},
        {"drawIntensity[int]=0b101;", 5, {}},   {"drawIntensity[int]=017;", 15, {}},
        {"drawIntensity[int]=  -12;", -12, {}}, {"drawIntensity[int]=abc;", 0, {}},
        {"drawIntensity[int]=;", 0, {}},        {"pixmapOffset[QPoint]=5;", 256, {5, 0}},
        {"pixmapOffset[QPoint]=0x10 -3;", 256, {16, -3}},
    };
    for (const Case& c : numbers) {
        RenderData layer;
        layer.fromString(QString::fromLatin1(c.entry), false);
        EXPECT_EQ(layer.drawIntensity(), c.drawIntensity) << c.entry;
        EXPECT_EQ(layer.pixmapOffset(), c.offset) << c.entry;
    }

    struct NameCase {
        const char* entry;
        RenderData::RenderMode mode;
        int alignment;
    };
    // Names match exactly: a leading space or other case still applies drawMode, but as Normal.
    // Spaces around key, brackets and "=" are allowed and the bracketed type is not checked; an
    // unknown alignment gives TopLeft; text between "]" and "=", or a missing "[", applies
    // nothing.
    const NameCase names[] = {
        {"drawMode[RenderMode]=Hardlight;", RenderData::Hardlight, RenderData::TopLeft},
        {"drawMode[RenderMode]= Hardlight;", RenderData::Normal, RenderData::TopLeft},
        {"  drawMode [ RenderMode ] \t =Hardlight;", RenderData::Hardlight, RenderData::TopLeft},
        {"drawMode[RenderMode]=hardlight;", RenderData::Normal, RenderData::TopLeft},
        {"drawMode[anything]=AboveText;", RenderData::AboveText, RenderData::TopLeft},
        {"pixmapAlignment[Alignment]=Center;", RenderData::Subtract, RenderData::Center},
        {"pixmapAlignment[Alignment]=Middle;", RenderData::Subtract, RenderData::TopLeft},
        {"drawMode[RenderMode]x=Hardlight;", RenderData::Subtract, RenderData::TopLeft},
        {"drawModeRenderMode]=Hardlight;", RenderData::Subtract, RenderData::TopLeft},
    };
    for (const NameCase& c : names) {
        RenderData layer;
        layer.setDrawMode(RenderData::Subtract);  // stays unless a drawMode entry is applied
        layer.fromString(QString::fromLatin1(c.entry), false);
        EXPECT_EQ(layer.drawMode(), c.mode) << c.entry;
        EXPECT_EQ(layer.pixmapAlignment(), c.alignment) << c.entry;
    }

    RenderData layer;
    // 9 matches no named alignment, so it is written as "unknown" and converts to
    // Qt::AlignJustify.
    layer.setTextAlignment(9);
    EXPECT_EQ(entryOf(layer, QStringLiteral("textAlignment")), QStringLiteral("textAlignment[Alignment]=unknown;"));
    EXPECT_EQ(RenderData::alignmentToQtFlags(RenderData::BottomCenter), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_EQ(RenderData::alignmentToQtFlags(9), Qt::AlignJustify);
}

TEST(RenderDataTest, HeadersDecideTheModeAndAWrongOneAppliesNothing) {
    skintest::ensureApplication();
    skintest::WidgetOwner owner;
    RenderData layer(&owner, 0);

    // Rejected: another object name, a header without ":", no header in header mode, and a
    // lower-case header.
    const char* const rejected[] = {"#OBJECT#OtherData:drawIntensity[int]=5;",
                                    "#OBJECT#RenderData drawIntensity[int]=5;", "drawIntensity[int]=5;",
                                    "#object#RenderData:drawIntensity[int]=5;"};
    for (const char* text : rejected) {
        const int before = owner.repaints;
        // A rejected text returns -1 and applies nothing, yet the owner still gets one repaint
        // request.
        EXPECT_EQ(layer.fromString(QString::fromLatin1(text), true), -1) << text;
        EXPECT_EQ(layer.drawIntensity(), 256) << text;
        EXPECT_EQ(owner.repaints, before + 1) << text;  // asked to repaint all the same
    }

    // Without a header the text is read as properties; the final token needs
    // its ";".
    EXPECT_EQ(layer.fromString(QStringLiteral("text[QString]=abc"), false), 0);
    EXPECT_TRUE(layer.text().isEmpty());
    // Unreadable tokens and unknown keys are skipped but counted in the return value, which stops
    // before the unterminated text entry.
    EXPECT_EQ(layer.fromString(QStringLiteral("bogus;drawIntensity[int]=7;unknownKey[int]=3;text[QString]=x"), false),
              int(QStringLiteral("bogus;drawIntensity[int]=7;unknownKey[int]=3;").size()));
    EXPECT_EQ(layer.drawIntensity(), 7);
    EXPECT_TRUE(layer.text().isEmpty());

    // Information keys: the form folder always ends with "/".
    EXPECT_EQ(layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=C:/forms;"), true), 35);
    EXPECT_EQ(layer.formFolder(), QStringLiteral("C:/forms/"));
    // The value ends at the newline and already ends with "/", so none is added; the drawIntensity
    // entry after it is not applied.
    layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=/tmp/x/\nsecond line;drawIntensity[int]=9;"), true);
    EXPECT_EQ(layer.formFolder(), QStringLiteral("/tmp/x/"));
    EXPECT_EQ(layer.drawIntensity(), 7);  // not a property in this mode

    // Commands: CLEARCACHE empties the image cache, unknown ones do nothing.
    pixmapCacheInsert(QStringLiteral("png/some.png")) = zpPixmap(skintest::solid(2, 2, 0xff000000));
    // The cache holds the one entry stored just above, so an unknown command must leave it there.
    layer.fromString(QStringLiteral("#COMMAND:NOSUCHTHING;"), true);
    EXPECT_FALSE(pixmapCache().empty());
    layer.fromString(QStringLiteral("#COMMAND:CLEARCACHE;"), true);
    EXPECT_TRUE(pixmapCache().empty());
}

TEST(RenderDataTest, PrerenderNamesFollowTheLayerIndexAndTheObjectName) {
    skintest::ensureApplication();
    skintest::WidgetOwner button(QStringLiteral("saveButton"));
    skintest::WidgetOwner label(QStringLiteral("SP_Label1"));
    struct Case {
        skintest::WidgetOwner* owner;
        int index;
        const char* name;
    } const cases[] = {
        {&button, 0, "prerendered_saveButton.png"},
        {&button, 8, "prerendered9_saveButton.png"},
        {&label, 7, "prerendered8_SP_Label1.png"},
        {&label, 1, "prerendered2_SP_Label1.png"},
    };
    // Index 0 adds no number; any other index n adds n + 1 after "prerendered", e.g. index 8 gives
    // prerendered9_.
    for (const Case& c : cases) EXPECT_EQ(RenderData(c.owner, c.index).prerenderName(), QLatin1String(c.name));
}
