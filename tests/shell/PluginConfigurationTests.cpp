// The compiled-in configuration file, how the init object reads it into the
// plug-in information record and names the application, and the shell's
// logger registry that switches streams on from the user's settings.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstring>

#include "framework/ruxLogger.h"
#include "framework/ruxTypes.h"
#include "shell/CCorvexSuiteInitObject.h"
#include "shell/CCorvexSuiteLoggerRegistry.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

// Reads the configuration from the compiled-in resource. It returns an empty array when the
// resource cannot be opened, so the first test then fails on its startsWith check.
QByteArray shippedConfiguration() {
    QFile file(QStringLiteral(":/PluginConfig.xml"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Returns the first child element with that tag, or a null element if there is none. A chain of
// calls through a missing level keeps giving null elements, so a missing level shows up as a
// failed text comparison, not a crash.
QDomElement child(const QDomElement& parent, const char* name) {
    return parent.firstChildElement(QString::fromLatin1(name));
}

class PluginConfiguration : public ::testing::Test {
protected:
    // Both names are reset to "unset" before each test. A test can then tell a name the reader
    // wrote from one it left alone, and no test inherits names from an earlier one.
    void SetUp() override {
        shelltest::ensureApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("unset"));
        QCoreApplication::setApplicationName(QStringLiteral("unset"));
    }
};

} // namespace

TEST_F(PluginConfiguration, ShippedFileIsCompiledInWithItsInternalEntitiesExpandedByQtDom) {
    const QByteArray text = shippedConfiguration();
    // The prefix is compared exactly, single quotes included.
    ASSERT_TRUE(text.startsWith("<?xml version='1.0'?>"));
    // The assignment file under this path is not bundled next to the configuration.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/MIDIAssignments/Default.ruxMIDI")));

    QDomDocument document;
    ASSERT_TRUE(document.setContent(text));
    const QDomElement root = document.documentElement();
    ASSERT_EQ(root.tagName(), QStringLiteral("PlugIn"));
    // If Info or RTAS is missing, rtas is a null element and every following text compares as
    // empty.
    const QDomElement rtas = child(child(root, "Info"), "RTAS");
    // Entity references arrive as plain decimal text.
    EXPECT_EQ(child(rtas, "productCategory").text(), QStringLiteral("2048"));
    EXPECT_EQ(child(rtas, "sidechainStemFormat").text(), QStringLiteral("-100"));
    // Checks that the first child node is itself a text node. This holds only when the parser has
    // replaced the entity reference by its text; otherwise toText() gives a null node whose data
    // is empty.
    EXPECT_EQ(child(rtas, "inputStemFormat").firstChild().toText().data(), QStringLiteral("1"));
    EXPECT_EQ(child(rtas, "feature").firstChild().toText().data(), QStringLiteral("0"));

    const QDomElement ids = child(root, "VST_IDS");
    // The identifiers are compared as the literal strings of the file.
    EXPECT_EQ(child(ids, "ProcessorFUID").text(), QStringLiteral("5b1f0c7e9a2d4e63b8c4f0a1d7e29c35"));
    EXPECT_EQ(child(ids, "ControllerFUID").text(), QStringLiteral("c4a8e2d61f0b4973a5e8d2c0b6f4a917"));
    EXPECT_EQ(child(ids, "VSTID2").text(), QStringLiteral("tVrl"));
    EXPECT_EQ(child(ids, "Name").text(), QStringLiteral("theVorla"));
    EXPECT_EQ(child(ids, "Category").text(), QStringLiteral("Instrument|Synth"));

    const QDomElement patch = child(child(root, "ConfigureVyInstance"), "VyPatch");
    EXPECT_EQ(patch.attribute("id"), QStringLiteral("patch"));
    QStringList parts;
    // Walks the VyPart siblings in document order and builds one "id=Type" entry per part. Because
    // the entries are joined into one string, both the four parts and their order are checked.
    for (QDomElement p = child(patch, "VyPart"); !p.isNull(); p = p.nextSiblingElement("VyPart"))
        parts << p.attribute("id") + "=" + p.attribute("Type");
    EXPECT_EQ(parts.join(','), QStringLiteral("synth=VorlaSynth,drop=Drop,delay=DravoDelay,reverb=StereoReverb"));
}

TEST_F(PluginConfiguration, InitObjectReadsTheShippedFileIntoTheInfoRecord) {
    // Constructing the object reads the shipped file and sets both application-wide names, which
    // SetUp had set to "unset".
    auto* init = new CCorvexSuiteInitObject();
    ruxPlugin::IRTASPluginInfoInterface* info = init;
    EXPECT_EQ(info->getProductId(), rux::fourCC("tVrl"));
    EXPECT_EQ(info->getVendorId(), rux::fourCC("Qvem"));
    EXPECT_EQ(info->getProductVersion(), 1);
    EXPECT_EQ(info->getProductCategory(), 2048);
    EXPECT_EQ(info->getInputStemFormat(), 1);
    EXPECT_EQ(info->getOutputStemFormat(), 1);
    EXPECT_EQ(info->getSidechainStemFormat(), -100);
    EXPECT_EQ(info->getNumMidiChannels(), 2);
    EXPECT_EQ(info->getFeatures(), 0);
    // Two product names, separated by a newline.
    EXPECT_STREQ(info->getProductNames(), "theVorla\ntVrl");
    EXPECT_STREQ(info->getAuxOutputNames(), "");
    EXPECT_STREQ(info->getInfoText(), "");
    // Only the length of the vendor names is pinned: 1 to 63 bytes.
    EXPECT_GT(std::strlen(info->getVendorNames()), 0u);
    EXPECT_LT(std::strlen(info->getVendorNames()), 64u);
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("RuxWorks"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("theVorla"));
    // The shell's own id; only a product maps it to itself.
    EXPECT_EQ(init->getInterfaceId(), ruxPlugin::kPluginInfoInterfaceId);
    delete init;
    EXPECT_EQ(loggerRegistry, nullptr) << "the init object takes the process-wide registry with it";
}

TEST_F(PluginConfiguration, DocumentVariants) {
    const char* const head = "<?xml version='1.0'?><PlugIn><Info>";
    struct Case {
        const char* name;
        const char* info;  // the inside of Info
        bool read;
        const char* appName;  // expected application name ("unset": not set)
        // These are the record fields expected after reading. In the first case, repeated elements
        // are ORed: features 1|4 = 5 and categories 16|8192 = 8208. The default 2048 is replaced,
        // not ORed in. An empty RTAS element likewise gives a product id of 0, categories of 0 and
        // empty names, while a missing RTAS keeps the defaults.
        int32_t productId, features, categories;
        const char* productNames;
    } cases[] = {
        {"features and categories are ORed", "<Name>N</Name><SettingsProductName>S</SettingsProductName><RTAS>"
         "<productID>abcd</productID><productCategory>16</productCategory><productCategory>8192</productCategory>"
         "<feature>1</feature><feature>4</feature><productNames>P</productNames></RTAS>",
         true, "S", rux::fourCC("abcd"), 5, 8208, "P"},
        {"empty SettingsProductName falls back to Name", "<Name>X</Name><SettingsProductName/><RTAS/>", true, "X",
         0, 0, 0, ""},
        {"both names empty", "<Name></Name><SettingsProductName></SettingsProductName><RTAS/>", true, "", 0, 0, 0,
         ""},
        {"short and long codes", "<SettingsProductName>S</SettingsProductName><RTAS><productID>ab</productID>"
         "</RTAS>", true, "S", 0x61620000, 0, 0, ""},
        {"long code keeps four characters", "<SettingsProductName>S</SettingsProductName><RTAS>"
         "<productID>abcdef</productID></RTAS>", true, "S", rux::fourCC("abcd"), 0, 0, ""},
        {"no RTAS keeps the defaults and names nothing", "<SettingsProductName>S</SettingsProductName>", false,
         "unset", rux::fourCC("CSpl"), 0, 2048, "CS unknown\nUnkn"},
    };
    // Qt answers an empty application name with the program's own name.
    QCoreApplication::setApplicationName(QString());
    // Captured once, so that the cases expecting an empty name compare with whatever Qt
    // substitutes.
    const QString emptyName = QCoreApplication::applicationName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every case, so "unset" in the no-RTAS case proves the reader left the name
        // alone, not that an earlier case did.
        QCoreApplication::setApplicationName(QStringLiteral("unset"));
        QByteArray text = QByteArray(head) + c.info + "</Info></PlugIn>";
        QBuffer buffer(&text);
        PluginInfoRecord record;
        // setDefaults supplies the values that the no-RTAS case and the broken documents expect to
        // survive.
        record.setDefaults();
        // In the short-code case, "ab" is packed from the high byte down, 'a' 0x61 then 'b' 0x62,
        // and the missing low bytes are zero: 0x61620000.
        EXPECT_EQ(CCorvexSuiteInitObject::readConfiguration(&buffer, &record), c.read);
        EXPECT_EQ(QCoreApplication::applicationName(), *c.appName ? QString::fromUtf8(c.appName) : emptyName);
        EXPECT_EQ(record.productId, c.productId);
        EXPECT_EQ(record.features, c.features);
        EXPECT_EQ(record.categories, c.categories);
        EXPECT_STREQ(record.productNames, c.productNames);
    }
}

TEST_F(PluginConfiguration, BrokenDocumentsAndOverlongTextsChangeNothingUnsafe) {
    // The inputs are an empty input, an unclosed document, a wrong root element and non-XML text.
    // None of them may set any field or the application name.
    for (const char* text : {"", "<PlugIn><Info>", "<Other/>", "not xml at all"}) {
        SCOPED_TRACE(text);
        QByteArray bytes(text);
        QBuffer buffer(&bytes);
        PluginInfoRecord record;
        record.setDefaults();
        EXPECT_FALSE(CCorvexSuiteInitObject::readConfiguration(&buffer, &record));
        EXPECT_EQ(record.productId, rux::fourCC("CSpl"));
        EXPECT_STREQ(record.productNames, "CS unknown\nUnkn");
        EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("unset"));
    }

    // Texts longer than their buffers are cut, never inside a UTF-8 sequence.
    const QString longName = QString(62, QLatin1Char('a')) + QChar(0x00E9) + QStringLiteral("bc");
    // longName is 62 single-byte 'a's, then é (two bytes in UTF-8), then "bc": 66 bytes in all.
    // The expected result keeps only the 62 'a's, so no lone first byte of é is left behind.
    QByteArray text = "<PlugIn><Info><SettingsProductName>S</SettingsProductName><RTAS><productNames>" +
                      longName.toUtf8() + "</productNames><auxOutputNames>" + QByteArray(3000, 'x') +
                      "</auxOutputNames></RTAS></Info></PlugIn>";
    QBuffer buffer(&text);
    PluginInfoRecord record;
    record.setDefaults();
    ASSERT_TRUE(CCorvexSuiteInitObject::readConfiguration(&buffer, &record));
    EXPECT_EQ(std::string(record.productNames), std::string(62, 'a'));
    // 3000 ASCII bytes are cut to 1023, and no UTF-8 adjustment is needed.
    EXPECT_EQ(std::strlen(record.auxOutputNames), 1023u);
}

TEST_F(PluginConfiguration, LoggerStreamsComeFromLogSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points user-scope native settings at the temporary directory, so the test writes no real
    // user settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("RuxWorks"));
    QCoreApplication::setApplicationName(QStringLiteral("theVorla"));
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "RuxWorks", "theVorla");
        // A non-empty value under log/<tag> should turn that tag's stream on; an empty value or a
        // missing key should not.
        settings.setValue("log/Vyin", "engine");
        settings.setValue("log/Router", "");
        settings.sync();
    }

    // Tags registered before the init object get their streams from it.
    if (!loggerRegistry) new rux::LoggerRegistry();  // becomes the process-wide registry
    // getStream hands out one slot per tag. The pointers are kept so the test can inspect what the
    // init object put into them.
    LoggerSlot* engine = loggerRegistry->getStream(rux::loggerTag("Vyin"));
    LoggerSlot* router = loggerRegistry->getStream(rux::loggerTag("Router"));
    LoggerSlot* other = loggerRegistry->getStream(rux::loggerTag("Other"));
    auto* init = new CCorvexSuiteInitObject();
    ASSERT_NE(engine->stream, nullptr);
    auto* console = dynamic_cast<rux::ConsoleOutputStream*>(engine->stream.get());
    ASSERT_NE(console, nullptr);
    // The setting's value becomes the stream prefix, in brackets and followed by a space.
    EXPECT_EQ(console->prefix(), "[engine] ");
    EXPECT_EQ(router->stream, nullptr) << "an empty value gives no stream";
    EXPECT_EQ(other->stream, nullptr) << "an absent key gives no stream";

    // After construction, the process-wide pointer refers to the shell's own registry type.
    auto* registry = dynamic_cast<CCorvexSuiteLoggerRegistry*>(loggerRegistry);
    ASSERT_NE(registry, nullptr);
    // The caller owns the stream that createStream returns. It is built from the same setting as
    // the slot's stream and gets the same prefix.
    std::unique_ptr<rux::IDebugStream> made(registry->createStream(rux::loggerTag("Vyin")));
    ASSERT_NE(dynamic_cast<rux::ConsoleOutputStream*>(made.get()), nullptr);
    EXPECT_EQ(dynamic_cast<rux::ConsoleOutputStream*>(made.get())->prefix(), "[engine] ");
    // Deleting the init object also clears the process-wide registry, as the previous test checks.
    delete init;
}
