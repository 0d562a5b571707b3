// Patch state text and part presets: the exact text written, reading it back
// and writing it again identically, xmllint acceptance, patches built from
// "VyPatch" text and rendered, part presets and part readers, and hostile
// input (bad nested counts, truncated and random bytes).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/VyPatchParameters.h"
#include "tests/engine/PatchTestModules.h"

namespace {

using namespace patchtest;

// Each line, including the last, gets a CR LF, so the built texts end the way the writer's output
// ends.
std::string joinLines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text.append(line).append("\r\n");
    return text;
}

// A state text that uses every kind of element the writer produces.
const std::string kSourceText = joinLines({
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<VyPatch Version=\"1.0\" id=\"patch\">",
    "\t<VyPart Type=\"StatePlayer\" Name=\"Lead &amp; &lt;Pad&gt;\" Solo=\"On\" Children=\"1\" id=\"player\">",
    "\t\t<Gain>0.25</Gain>",
    "\t\t<Mode>Mono</Mode>",
    "\t\t<Steps>12</Steps>",
    "\t\t<Label>hello \"world\"</Label>",
    "\t\t<Blob>00FF10A5</Blob>",
    "\t\t<VyAssign Source=\"CC20\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.9\" Mode=\"Relative\" SourceValue=\"0.75\"/>",
    "\t\t<VyAssign Source=\"Keyswitch2\" Dest=\"Mute\" Mode=\"Toggle\" SourceValue=\"1.0\"/>",
    "\t</VyPart>",
    "\t<VyPart Type=\"StateSynth\" Mute=\"On\" id=\"synth\">",
    "\t\t<VyAssign Source=\"DrumPad3\" Min=\"0.2\"/>",
    "\t\t<VyAssign Source=\"AutoLane12\" Dest=\"Steps\" Active=\"0\"/>",
    "\t</VyPart>",
    "\t<VyPart Type=\"StateGain\"/>",
    "\t<Level>0.5</Level>",
    "\t<MonoMode>Mono</MonoMode>",
    "\t<Comment>a &apos;quoted&apos; note</Comment>",
    "\t<VyAssign Source=\"CC7\" Dest=\"Pan\" Max=\"0.75\"/>",
    "\t<VyAssign Source=\"Edit2\" Dest=\"Level\" Mode=\"Held\" SourceValue=\"0.0\"/>",
    "\t<VyAssign Source=\"CC1\" Name=\"Mod Wheel\"/>",
    "\t<VyAssign Source=\"Edit1\" Name=\"\"/>",
    "\t<VyAssign Source=\"Keyswitch3\" Name=\"Soft\"/>",
    "</VyPatch>",
});

// What getState writes for it: CR LF line ends, one TAB per level, numbers
// as "%.8f" without trailing zeros (three characters at least), lists as
// their texts, steps as "%d", data in upper-case hexadecimal, every
// non-public typed patch parameter, the LFO shapes, then the names.
const std::string kExpectedState = joinLines({
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<VyPatch Version=\"1.0\" id=\"patch\">",
    "\t<VyPart Type=\"StatePlayer\" Name=\"Lead &amp; &lt;Pad&gt;\" Solo=\"On\" Children=\"1\" id=\"player\">",
    "\t\t<Gain>0.25</Gain>",
    "\t\t<Mode>Mono</Mode>",
    "\t\t<Steps>12</Steps>",
    "\t\t<Label>hello &quot;world&quot;</Label>",
    "\t\t<Blob>00FF10A5</Blob>",
    "\t\t<VyAssign Source=\"CC20\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.89999998\" Mode=\"Relative\" SourceValue=\"0.75\"/>",
    "\t\t<VyAssign Source=\"Keyswitch2\" Dest=\"Mute\" Mode=\"Toggle\" SourceValue=\"1.0\"/>",
    "\t</VyPart>",
    "\t<VyPart Type=\"StateSynth\" Mute=\"On\" id=\"synth\">",
    "\t\t<VyAssign Source=\"DrumPad3\" Min=\"0.2\" Mode=\"DrumPad\" SourceValue=\"0.5\"/>",
    "\t\t<VyAssign Source=\"AutoLane12\" Dest=\"Steps\" Active=\"0\"/>",
    "\t</VyPart>",
    "\t<VyPart Type=\"StateGain\"/>",
    "\t<Level>0.5</Level>",
    "\t<MonoMode>Mono</MonoMode>",
    "\t<MasterVolume>0.5</MasterVolume>",
    "\t<MasterTranspose>0</MasterTranspose>",
    "\t<MasterFineTune>0.5</MasterFineTune>",
    "\t<AutomationChannel>-</AutomationChannel>",
    "\t<SendAllCCsToParts>0</SendAllCCsToParts>",
    "\t<KeyswitchStartNote>24</KeyswitchStartNote>",
    "\t<KeyswitchMidiEnable>1</KeyswitchMidiEnable>",
    "\t<CurrentKeyswitch>-1</CurrentKeyswitch>",
    "\t<SoloSafe>0</SoloSafe>",
    "\t<AuxEffectPatch>-</AuxEffectPatch>",
    "\t<AuxMasterSend>0.70719999</AuxMasterSend>",
    "\t<BypassAllFX>0</BypassAllFX>",
    "\t<Disabled>0</Disabled>",
    "\t<Edit1Display>Percent</Edit1Display>",
    "\t<Edit2Display>Percent</Edit2Display>",
    "\t<Edit3Display>Percent</Edit3Display>",
    "\t<Edit4Display>Percent</Edit4Display>",
    "\t<Edit5Display>Percent</Edit5Display>",
    "\t<Edit6Display>Percent</Edit6Display>",
    "\t<MuteGroup1Poly>1</MuteGroup1Poly>",
    "\t<MuteGroup2Poly>1</MuteGroup2Poly>",
    "\t<MuteGroup3Poly>1</MuteGroup3Poly>",
    "\t<MuteGroup4Poly>1</MuteGroup4Poly>",
    "\t<MuteGroup5Poly>1</MuteGroup5Poly>",
    "\t<MuteGroup6Poly>1</MuteGroup6Poly>",
    "\t<MuteGroup7Poly>1</MuteGroup7Poly>",
    "\t<MuteGroup8Poly>1</MuteGroup8Poly>",
    "\t<Mod1Data>010021040003000000000000000000000000803E0000803F0000403F000080BF0000803F00000000</Mod1Data>",
    "\t<Mod2Data>010021040003000000000000000000000000803E0000803F0000403F000080BF0000803F00000000</Mod2Data>",
    "\t<Comment>a &apos;quoted&apos; note</Comment>",
    "\t<UiGroup>A</UiGroup>",
    "\t<SFFiltMode>Multiple</SFFiltMode>",
    "\t<SFCutoff>0.5</SFCutoff>",
    "\t<SFReso>0.5</SFReso>",
    "\t<SFFiltEnvDepth>0.5</SFFiltEnvDepth>",
    "\t<SFFiltAttack>0.5</SFFiltAttack>",
    "\t<SFFiltHold>0.5</SFFiltHold>",
    "\t<SFFiltDecay>0.5</SFFiltDecay>",
    "\t<SFFiltSustain>0.5</SFFiltSustain>",
    "\t<SFFiltRelease>0.5</SFFiltRelease>",
    "\t<SFAmpAttack>0.5</SFAmpAttack>",
    "\t<SFAmpHold>0.5</SFAmpHold>",
    "\t<SFAmpDecay>0.5</SFAmpDecay>",
    "\t<SFAmpSustain>0.5</SFAmpSustain>",
    "\t<SFAmpRelease>0.5</SFAmpRelease>",
    "\t<SFAmpVel>0.5</SFAmpVel>",
    "\t<VyAssign Source=\"CC7\" Dest=\"Pan\" Max=\"0.75\"/>",
    "\t<VyAssign Source=\"Edit2\" Dest=\"Level\" Mode=\"Held\" SourceValue=\"0.0\"/>",
    "\t<VyAssign Source=\"CC1\" Name=\"Mod Wheel\"/>",
    "\t<VyAssign Source=\"Edit1\" Name=\"\"/>",
    "\t<VyAssign Source=\"Keyswitch3\" Name=\"Soft\"/>",
    "</VyPatch>",
});

// command -v exits with 0 only when xmllint is on the PATH. All output is discarded.
bool haveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// Runs xmllint --noout on the text; true when it accepts it.
bool xmllintAccepts(const std::string& text) {
    // mkstemp replaces the XXXXXX suffix in place and creates the file. The descriptor is closed
    // and the file reopened as a binary ofstream, so CR LF pairs reach xmllint unchanged.
    char path[] = "/tmp/patchstateXXXXXX";
    const int fd = mkstemp(path);
    // A failure to create the file is reported as "not accepted".
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    const std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    // An exit status of 0 means xmllint found the text well-formed. Its messages go to /dev/null.
    const bool ok = std::system(command.c_str()) == 0;
    // The file is removed whatever xmllint said.
    std::remove(path);
    return ok;
}

TEST_F(PatchFixture, StateTextIsWrittenExactlyAndReadBackIdentically) {
    auto first = patchFrom(kSourceText);
    // The expected text differs from the source in four ways. Max 0.9 comes back as 0.89999998,
    // since it was stored as a float and printed with "%.8f". Quotes inside element text become
    // &quot;. The DrumPad assignment gains Mode and SourceValue. Every non-public patch parameter
    // is added.
    const std::string written = stateOf(*first);
    EXPECT_EQ(written, kExpectedState);

    // The written text must be a fixed point: writing it again after reading it reproduces it byte
    // for byte.
    auto second = patchFrom(written);
    EXPECT_EQ(stateOf(*second), written) << "reading the text back and writing it again changes nothing";

    // What the text set: names, ids, nesting, switches, data, assignments.
    EXPECT_EQ(second->getName(), "patch");
    ASSERT_EQ(second->getPartCount(), 3);
    // Entities in the Name attribute are decoded when the text is read.
    EXPECT_STREQ(second->getPartName(0), "Lead & <Pad>");
    // Children="1" on the first part reads back as part flags 1.
    EXPECT_EQ(second->getPartFlags(0), 1);
    // The id attribute becomes the module's name.
    EXPECT_EQ(second->getPartModule(1)->getName(), "synth");
    EXPECT_EQ(record(*second, 0)->solo.load(), 1);
    EXPECT_EQ(record(*second, 1)->mute.load(), 1);
    auto* player = module(*second, 0);
    EXPECT_EQ(player->blob, (std::vector<uint8_t>{0x00, 0xFF, 0x10, 0xA5}));
    EXPECT_STREQ(reinterpret_cast<const char*>(player->label.data()), "hello \"world\"");
    EXPECT_FLOAT_EQ(player->getParameter(1), 1.0f) << "Mono is the last item of the list";
    // Sources are numbered from 1 in the text and from 0 here. DrumPad3 is index 2, Keyswitch3 is
    // slot 2, and Edit1 is smart knob 0.
    VyAssignment* pad = second->firstAssignment(AssignSourceDrumPad, 2);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->mode, AssignModeDrumPad) << "a drum pad forces its mode";
    EXPECT_EQ(pad->parameter, 0) << "and parameter 0, whatever its Dest";
    // A VyAssign with only a Name, even an empty one, names a slot and creates no assignment.
    EXPECT_STREQ(second->slotName(AssignSourceSmartKnob, 0), "");
    EXPECT_EQ(second->firstAssignment(AssignSourceSmartKnob, 0), nullptr) << "a naming element adds no assignment";
    EXPECT_STREQ(second->slotName(AssignSourceKeyswitch, 2), "Soft");
    EXPECT_TRUE(second->hasKeyName(2));

    // The checks above have already run, so a missing xmllint skips only the well-formedness
    // checks.
    if (!haveXmllint()) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_TRUE(xmllintAccepts(written));
    int32_t size = 0;
    // The preset is allocated with new[] and released with delete[]. It is read by its returned
    // size, not by a terminator.
    char* preset = second->getPartPreset(0, &size, true);
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(xmllintAccepts(std::string(preset, static_cast<size_t>(size))));
    delete[] preset;
    // The state of a default, empty patch must also be well-formed.
    auto empty = newPatch();
    EXPECT_TRUE(xmllintAccepts(stateOf(*empty)));
}

TEST_F(PatchFixture, RelativeDestinationIsWrittenRawAndReproducesTheEffectiveValue) {
    // Traced: the Relative offset is 2 * (Min + (Max - Min) * SourceValue) - 1 = 2 * (0.1 + 0.8 *
    // 0.75) - 1 = 0.4, so the module sees 0.25 + 0.4 = 0.65. The state stores the raw 0.25.
    // Reading it back adds the offset once and gives 0.65 again, not 1.05.
    auto p = patchFrom(kSourceText);
    // Gain raw 0.25 with the offset 2 * (0.1 + 0.8 * 0.75) - 1 = 0.4.
    EXPECT_NEAR(p->getPartParameter(0, 0), 0.25, 1e-6);
    EXPECT_NEAR(module(*p, 0)->getParameter(0), 0.65f, 1e-6f);
    auto again = patchFrom(stateOf(*p));
    EXPECT_NEAR(again->getPartParameter(0, 0), 0.25, 1e-6);
    EXPECT_NEAR(module(*again, 0)->getParameter(0), 0.65f, 1e-6f);
}

TEST_F(PatchFixture, PatchBuiltFromTextRendersBlockByBlock) {
    auto p = patchFrom(joinLines({
        "<VyPatch>",
        "\t<VyPart Type=\"StateSynth\"><Gain>0.25</Gain></VyPart>",
        "\t<VyPart Type=\"StateGain\" Name=\"Boost\"><Gain>0.75</Gain></VyPart>",
        "\t<VyPart Type=\"VyPart\"/>",
        "</VyPatch>",
    }));
    ASSERT_EQ(p->getPartCount(), 3);
    // prepare must run before any block is rendered.
    p->prepare(nullptr);
    for (int b = 0; b < 4; ++b) {
        runBlock(*p);
        // 0.25 through a gain of 1.5 at unity level and centre pan.
        EXPECT_NEAR(left[5], 0.375f, 0.375f * 0.002f) << "block " << b;
        EXPECT_NEAR(right[block - 1], 0.375f, 0.375f * 0.002f) << "block " << b;
    }
    // All three parts, including the plain "VyPart" type, count as sounding.
    EXPECT_EQ(p->soundingPartCount, 3);
    // Every part received the settings block of its patch.
    EXPECT_EQ(module(*p, 0)->settings, &p->partSettings);
    EXPECT_EQ(module(*p, 1)->settingsSize, 116);
}

TEST_F(PatchFixture, NestedCountsOfTheTextAreClampedToTheParts) {
    struct Case {
        const char* children[4];
        int32_t expected[4];
    };
    // Each count is clamped to the parts after its own. Traced: 99999 on part 0 of 4 becomes 3.
    // Negative values and "x" become 0. 2147483647 on part 1 becomes 2. 7 on the last part becomes
    // 0. For {"2", "5"}, part 1 sits inside part 0's range, which ends at part 2, so its 5 shrinks
    // to 1.
    const Case cases[] = {
        {{"3", "0", "0", "0"}, {3, 0, 0, 0}},
        {{"99999", "0", "0", "0"}, {3, 0, 0, 0}},          // past the end
        {{"-5", "-1", "0", "0"}, {0, 0, 0, 0}},            // negative
        {{"x", "2147483647", "0", "7"}, {0, 2, 0, 0}},     // not a number, huge, last part
        {{"2", "5", "0", "0"}, {2, 1, 0, 0}},              // a nested range stays inside its container
    };
    for (const Case& c : cases) {
        std::string text = "<VyPatch>";
        for (const char* n : c.children)
            text += std::string("<VyPart Type=\"StatePlayer\" Children=\"") + n + "\"/>";
        text += "</VyPatch>";
        // Each case builds a fresh patch of four StatePlayer parts.
        auto p = patchFrom(text);
        ASSERT_EQ(p->getPartCount(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p->getPartFlags(i), c.expected[i]) << c.children[0] << " " << c.children[1] << " part " << i;
        p->prepare(nullptr);
        runBlock(*p);  // a walk of the chain ends
    }
}

TEST_F(PatchFixture, ReaderEdgeCases) {
    // The root name is compared without case; a "VyPart" root is refused.
    auto lower = newPatch();
    const std::string lowerText = "<vypatch><Level>0.25</Level></vypatch>";
    // The lower-case root "vypatch" is accepted, and its Level is applied.
    EXPECT_TRUE(lower->setState(reinterpret_cast<const uint8_t*>(lowerText.data()),
                                static_cast<int32_t>(lowerText.size()), false, false));
    EXPECT_FLOAT_EQ(lower->getParameter(PatchParam::Level), 0.25f);
    auto wrongRoot = newPatch();
    const std::string partText = "<VyPart Type=\"StateSynth\"/>";
    EXPECT_FALSE(wrongRoot->setState(reinterpret_cast<const uint8_t*>(partText.data()),
                                     static_cast<int32_t>(partText.size()), false, false));
    // A null pointer is refused whatever size is passed.
    EXPECT_FALSE(wrongRoot->setState(nullptr, 10, false, false));

    // An unknown type is skipped and the next part takes its place; a second
    // full state is refused once the patch has parts.
    auto p = patchFrom("<VyPatch><VyPart Type=\"NoSuchModule\" Children=\"1\"/>"
                       "<VyPart Type=\"StateGain\"/><VyPart Type=\"vypart\"/></VyPatch>");
    // The unknown module is dropped together with its Children count. StateGain becomes part 0
    // with flags 0, and the lower-case "vypart" adds no part.
    ASSERT_EQ(p->getPartCount(), 1);
    EXPECT_STREQ(p->getPartType(0), "StateGain");
    EXPECT_EQ(p->getPartFlags(0), 0);
    // The patch already has a part, so a second full state is refused.
    const std::string again = "<VyPatch/>";
    EXPECT_FALSE(p->setState(reinterpret_cast<const uint8_t*>(again.data()), static_cast<int32_t>(again.size()),
                             false, false));

    // A public parameter at its default is not written; reading a text
    // without it leaves the value as it was.
    EXPECT_EQ(stateOf(*p).find("<Level>"), std::string::npos);
    auto q = newPatch();
    q->setParameter(PatchParam::MonoMode, 1.0f);
    const std::string text = stateOf(*q);
    // MonoMode was changed, so it is written as its list text. Pan was never changed and stays
    // out.
    EXPECT_NE(text.find("\t<MonoMode>Mono</MonoMode>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("<Pan>"), std::string::npos);
}

TEST_F(PatchFixture, ParametersOnlyKeepsTheMixerSettingsAndParts) {
    auto p = patchFrom("<VyPatch><VyPart Type=\"StateSynth\"/></VyPatch>");
    const struct {
        int32_t index;
        float value;
    } kept[] = {{PatchParam::Mute, 1.0f}, {PatchParam::Level, 0.3f}, {PatchParam::Pan, 0.2f},
                {PatchParam::OutputBus, 0.5f}, {PatchParam::MidiChannel, 0.25f}, {PatchParam::MidiBus, 0.5f},
                {PatchParam::AutomationChannel, 0.5f}};
    for (const auto& k : kept) p->setParameter(k.index, k.value);
    // GlideTime and Octave are not in the kept set. GlideTime is reset to its default, and Octave
    // takes the text's value.
    p->setParameter(PatchParam::GlideTime, 0.9f);
    p->setParameter(PatchParam::Octave, 0.75f);
    const std::string para = "<VyPatch><Octave>-2</Octave><Level>0.9</Level>"
                             "<VyPart Type=\"StateGain\"/><VyAssign Source=\"CC30\" Dest=\"Pan\"/></VyPatch>";
    // The "para" id applies only the parameter elements. The text's VyPart and VyAssign are
    // ignored, so the patch keeps one StateSynth part and gains no CC30 assignment.
    ASSERT_TRUE(p->setData(rux::fourCC("para"), para.data(), static_cast<int32_t>(para.size())));
    for (const auto& k : kept) EXPECT_FLOAT_EQ(p->getParameter(k.index), k.value) << k.index;
    EXPECT_FLOAT_EQ(p->getParameter(PatchParam::GlideTime), 0.5f) << "reset to its default";
    EXPECT_FLOAT_EQ(p->getParameter(PatchParam::Octave), 0.25f) << "then set from the text (a step: -2 octaves)";
    EXPECT_EQ(p->getPartCount(), 1);
    EXPECT_STREQ(p->getPartType(0), "StateSynth");
    EXPECT_EQ(p->firstAssignment(AssignSourceController, 30), nullptr) << "assignments are not read";
}

TEST_F(PatchFixture, PartPresetsAndPartReaders) {
    auto p = patchFrom(kSourceText);
    // The preset differs from the part's lines in the patch state in three ways. The root is
    // VyPart with a Version attribute. Solo and Children are dropped. Everything sits one indent
    // level higher.
    const std::string expectedPreset = joinLines({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<VyPart Version=\"1.0\" Type=\"StatePlayer\" Name=\"Lead &amp; &lt;Pad&gt;\" id=\"player\">",
        "\t<Gain>0.25</Gain>",
        "\t<Mode>Mono</Mode>",
        "\t<Steps>12</Steps>",
        "\t<Label>hello &quot;world&quot;</Label>",
        "\t<Blob>00FF10A5</Blob>",
        "\t<VyAssign Source=\"CC20\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.89999998\" Mode=\"Relative\" SourceValue=\"0.75\"/>",
        "\t<VyAssign Source=\"Keyswitch2\" Dest=\"Mute\" Mode=\"Toggle\" SourceValue=\"1.0\"/>",
        "</VyPart>",
    });
    int32_t size = 0;
    char* preset = p->getPartPreset(0, &size, false);
    ASSERT_NE(preset, nullptr);
    const std::string presetText(preset, static_cast<size_t>(size));
    delete[] preset;
    EXPECT_EQ(presetText, expectedPreset);

    // Write-all: defaults and empty data elements too.
    char* all = p->getPartPreset(1, &size, true);
    ASSERT_NE(all, nullptr);
    const std::string allText(all, static_cast<size_t>(size));
    delete[] all;
    EXPECT_NE(allText.find("\t<Gain>0.5</Gain>\r\n\t<Mode>-</Mode>\r\n\t<Steps>0</Steps>\r\n\t<Label/>\r\n\t<Blob/>\r\n"),
              std::string::npos)
        << allText;
    // The patch has three parts, so index 3 is out of range and yields null.
    EXPECT_EQ(p->getPartPreset(3, &size, false), nullptr);

    // Applying the preset to a part of another type fails; inserting it
    // makes a new part with its own assignments.
    const auto* bytes = reinterpret_cast<const uint8_t*>(presetText.data());
    const auto n = static_cast<int32_t>(presetText.size());
    // Part 1 is a StateSynth and the preset is a StatePlayer, so applying it fails.
    EXPECT_FALSE(p->applyPartPreset(1, bytes, n, true, true, true));
    // Position 4 is past the end of three parts and is refused. Position 3 appends.
    EXPECT_FALSE(p->insertPartFromXml(4, bytes, n, true)) << "position above the part count";
    ASSERT_TRUE(p->insertPartFromXml(3, bytes, n, true));
    ASSERT_EQ(p->getPartCount(), 4);
    EXPECT_STREQ(p->getPartName(3), "Lead & <Pad>");
    EXPECT_EQ(p->getPartModule(3)->getName(), "player");
    EXPECT_NEAR(p->getPartParameter(3, 0), 0.25, 1e-6);
    // Exactly one CC20 assignment must target the new part. The original CC20 assignment keeps
    // pointing at part 0.
    int32_t targetingNew = 0;
    for (VyAssignment* a = p->firstAssignment(AssignSourceController, 20); a; a = a->next())
        targetingNew += a->destination == record(*p, 3) ? 1 : 0;
    EXPECT_EQ(targetingNew, 1);

    // loadPartPreset sets only the parameters it names and reads no assignments.
    const std::string partial = "<VyPart Type=\"StatePlayer\" id=\"renamed\"><Steps>3</Steps>"
                                "<VyAssign Source=\"CC40\" Dest=\"Gain\"/></VyPart>";
    // The partial text renames the module through its id and sets Steps to 3. Steps is stored
    // normalized as 3/127. Gain keeps 0.25, and the CC40 assignment is not created.
    ASSERT_TRUE(p->loadPartPreset(3, reinterpret_cast<const uint8_t*>(partial.data()),
                                  static_cast<int32_t>(partial.size()), true));
    EXPECT_EQ(p->getPartModule(3)->getName(), "renamed");
    EXPECT_NEAR(p->getPartParameter(3, 2), 3.0 / 127.0, 1e-6);
    EXPECT_NEAR(p->getPartParameter(3, 0), 0.25, 1e-6);
    EXPECT_EQ(p->firstAssignment(AssignSourceController, 40), nullptr);

    // A replace whose text fails has already taken the old part's assignments.
    const std::string bad = "<VyPart Type=\"NoSuchModule\"/>";
    // The replace fails, and the part count stays 4. The CC20 assignment that targeted part 3 is
    // nevertheless gone.
    EXPECT_FALSE(p->replacePartFromXml(3, reinterpret_cast<const uint8_t*>(bad.data()),
                                       static_cast<int32_t>(bad.size()), true, true));
    EXPECT_EQ(p->getPartCount(), 4);
    for (VyAssignment* a = p->firstAssignment(AssignSourceController, 20); a; a = a->next())
        EXPECT_NE(a->destination, record(*p, 3));
    // A replace with a good text puts the new part in place, nesting kept.
    const std::string synth = "<VyPart Type=\"StateSynth\" Name=\"New\"><Gain>0.125</Gain></VyPart>";
    // Part 0 is replaced by a StateSynth. It keeps its flags of 1, so its nested range survives
    // the replace.
    ASSERT_TRUE(p->replacePartFromXml(0, reinterpret_cast<const uint8_t*>(synth.data()),
                                      static_cast<int32_t>(synth.size()), true, true));
    EXPECT_STREQ(p->getPartType(0), "StateSynth");
    EXPECT_STREQ(p->getPartName(0), "New");
    EXPECT_EQ(p->getPartFlags(0), 1);
    EXPECT_NEAR(p->getPartParameter(0, 0), 0.125, 1e-6);
}

// Truncated texts, random bytes and random damage to a valid text: the
// reader refuses or reads what it can, never reading outside the bytes.
TEST_F(PatchFixture, TruncatedAndRandomStateTextsNeverCrash) {
    auto reference = patchFrom(kSourceText);
    const std::string valid = stateOf(*reference);
    // Only the valid text is kept, so the reference patch is released before the fuzzing starts.
    reference.reset();

    // Each input gets a fresh patch. The setState result is ignored, and getState, prepare and
    // runBlock then run on whatever was read, so damage that slips through is also exercised by
    // writing and rendering.
    auto feed = [this](const std::vector<uint8_t>& bytes) {
        auto p = newPatch();
        p->setState(bytes.data(), static_cast<int32_t>(bytes.size()), false, false);
        p->getState(nullptr);
        p->prepare(nullptr);
        runBlock(*p);
    };
    // Every seventh prefix of the valid text is fed, from one byte up to one byte short of the
    // whole.
    for (size_t cut = 1; cut < valid.size(); cut += 7)
        feed(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut)));

    // The fixed seed makes every failing input reproducible.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes(valid.begin(), valid.end());
        // Between 1 and 12 bytes are damaged. Each damaged byte is either fully random or taken
        // from a pool of markup and number characters; sizeof(pool) - 1 leaves out the terminator.
        const int damage = 1 + static_cast<int>(random() % 12);
        for (int d = 0; d < damage; ++d) {
            const size_t at = random() % bytes.size();
            const char pool[] = "<>/=\"'&;! \t\r\n0-9xAZ";
            bytes[at] = (random() & 1) ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(pool[random() % (sizeof(pool) - 1)]);
        }
        // The damaged text is also cut to a random length between 1 and its full size.
        bytes.resize(1 + random() % bytes.size());
        feed(bytes);
    }
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> bytes(1 + random() % 300);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        // Purely random buffers of 1 to 300 bytes start with '<', so each one begins like markup.
        bytes[0] = '<';
        feed(bytes);
    }
}

} // namespace
