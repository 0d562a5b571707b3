/*
 * Picks the notification class for a data id and implements each class's trigger, which reads the
 * DSP's current state for that id and pushes it into the target widget once a dynamic_cast
 * confirms the widget's class. Four-byte values go through readValue. Texts go through readText,
 * which takes a locked copy from the VorlaDSP root for the root's patch path and the synth's patch
 * name, and otherwise reads the raw data within its reported size. Each curve group maps its id to
 * the index of its start-level parameter; the end level is the next index.
 */
#include "instrument/gui/NotificationFactory.h"

#include <cstring>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "instrument/gui/CurveAdjust.h"
#include "framework/ruxNode.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"


namespace {

// One float or int32: exactly four bytes, else nothing.
template <typename T>
bool readValue(ruxPlugin::IDSPInterface* dsp, int id, T& value) {
    static_assert(sizeof(T) == 4);
    if (!dsp) return false;
    int32_t size = 0;
    const void* data = dsp->getData(id, &size);
    // A size other than exactly four, or no data, leaves value untouched and answers false.
    if (!data || size != 4) return false;
    // memcpy rather than a cast, so the data's alignment and type do not matter.
    std::memcpy(&value, data, sizeof value);
    return true;
}

// Returns dsp itself when it is the root, otherwise the nearest VorlaDSP among its INode parents;
// null when dsp is not a node or no ancestor is the root.
VorlaDSP* instrumentRoot(ruxPlugin::IDSPInterface* dsp) {
    if (auto* root = dynamic_cast<VorlaDSP*>(dsp)) return root;
    auto* node = dynamic_cast<rux::INode*>(dsp);
    for (rux::INode* n = node ? node->getParent() : nullptr; n; n = n->getParent())
        if (auto* root = dynamic_cast<VorlaDSP*>(n)) return root;
    return nullptr;
}

void setCurveLevels(QObject* target, ruxPlugin::IDSPInterface* dsp, int startIndex) {
    auto* curve = dynamic_cast<CurveAdjust*>(target);
    if (!curve || !dsp) return;
    // The end level is always the parameter right after the start level.
    curve->setLevels(dsp->getParameter(startIndex), dsp->getParameter(startIndex + 1));
}

}  // namespace

Notification* NotificationFactory::create(QObject* target, std::string, ruxPlugin::IDSPInterface* dsp, int id) {
    if (id == kPatchPath) return new PathNotification(dsp, id, target);
    if (id == kTipIndex) return new NextTipNotification(dsp, id, target);
    // Ranges are half-open, so 1013 and 1017 fall to the later checks.
    if (id >= kFirstCurve && id < kFirstCurveWithNoLFO) return new CurveNotification(dsp, id, target);
    if (id >= kFirstCurveWithNoLFO && id < kDistortionCurve) return new CurveNotificationWithNoLFO(dsp, id, target);
    if (id == kDistortionCurve) return new CurveNotificationForDist(dsp, id, target);
    if (id == kPatchName) return new NameNotification(dsp, id, target);
    if (id == kRisePosition) return new CurveStateNotification(dsp, id, target);
    if (id == kLEDLevel) return new LEDNotification(dsp, id, target);
    return nullptr;
}

bool NotificationFactory::readText(ruxPlugin::IDSPInterface* dsp, int id, QString& text) {
    text.clear();
    if (!dsp) return false;
    // The instrument's patch texts are rewritten by patch loads: copy them
    // under the root's lock.
    if (VorlaDSP* root = instrumentRoot(dsp)) {
        // Only the root's own 132 and the synth's own 1030 take the locked path; the same ids on
        // any other DSP fall through to getData.
        const bool rootPath = id == kPatchPath && dsp == static_cast<ruxPlugin::IDSPInterface*>(root);
        const bool synthName =
            id == kPatchName && root->synth() && dsp == static_cast<ruxPlugin::IDSPInterface*>(root->synth());
        if (rootPath || synthName) {
            std::string copy;
            if (!root->copyPatchText(rootPath ? VorlaDSP::kDataPatchPath : Rux::Vy::VorlaSynth::kDataPatchName, copy))
                return false;
            text = QString::fromUtf8(copy.data(), static_cast<int>(copy.size()));
            return true;
        }
    }
    int32_t size = 0;
    const auto* bytes = static_cast<const char*>(dsp->getData(id, &size));
    if (!bytes || size <= 0) return false;
    // The reported size bounds the read, terminated or not.
    const void* end = std::memchr(bytes, 0, static_cast<size_t>(size));
    text = QString::fromUtf8(bytes, end ? static_cast<int>(static_cast<const char*>(end) - bytes) : size);
    return true;
}

bool NotificationFactory::LEDNotification::trigger() {
    auto* frame = dynamic_cast<zpFrame*>(target);
    float level = 0.0f;
    if (!frame || !readValue(dsp, id, level)) return true;
    // Unclamped, as the module reports it; only a level an int cannot hold
    // is left alone.
    const float scaled = level * 255.0f;
    // A NaN fails both comparisons and is left alone too.
    if (!(scaled > -2147483520.0f && scaled < 2147483520.0f)) return true;
    const int intensity = static_cast<int>(scaled);
    RenderData& led = frame->layer(7);
    // The intensity is written only when it changes, but a repaint is asked for on every trigger.
    if (led.drawIntensity() != intensity) led.setDrawIntensity(intensity);
    frame->requestRepaint();
    return true;
}

bool NotificationFactory::NextTipNotification::trigger() {
    auto* frame = dynamic_cast<zpFrame*>(target);
    int32_t tip = 0;
    if (!frame || !readValue(dsp, id, tip)) return true;
    const RenderData& pictures = frame->layer(1);
    // A fake pixmap counts as one picture; with a count of zero the index passes through
    // unchanged.
    const int count = pictures.fakePixmap() ? 1 : pictures.frameCount();
    // Cyclic for any index, INT_MIN included: the remainder is above -count.
    if (count > 0) tip = (tip % count + count) % count;
    frame->setPosition(tip);
    return true;
}

bool NotificationFactory::CurveNotification::trigger() {
    // Example: id 1002 gives 5 x 2 + 3 = 13 for the start and 14 for the end.
    setCurveLevels(target, dsp, 5 * (id - kFirstCurve) + 3);
    return true;
}

bool NotificationFactory::CurveNotificationWithNoLFO::trigger() {
    // Example: id 1014 gives 3 x 1 + 68 = 71 and 72.
    setCurveLevels(target, dsp, 3 * (id - kFirstCurveWithNoLFO) + 68);
    return true;
}

bool NotificationFactory::CurveNotificationForDist::trigger() {
    setCurveLevels(target, dsp, 102);
    return true;
}

bool NotificationFactory::CurveStateNotification::trigger() {
    auto* curve = dynamic_cast<CurveAdjust*>(target);
    float position = 0.0f;
    if (!curve || !readValue(dsp, id, position)) return true;
    // Positions run to 1; anything beyond stays at the right edge. Idle (-1),
    // any negative or not a number hides the dot.
    curve->placeMarker(position > 1.0f ? 1.0f : position);
    return true;
}

bool NotificationFactory::PathNotification::trigger() {
    auto* browser = dynamic_cast<PresetBrowser*>(target);
    QString path;
    if (!browser || !readText(dsp, id, path)) return true;
    browser->setCurrentItem(0, path);
    return true;
}

bool NotificationFactory::NameNotification::trigger() {
    auto* button = dynamic_cast<zpPushButton*>(target);
    if (!button) return true;
    QString name;
    readText(dsp, id, name);  // none: both texts are emptied
    for (RenderData* look : {&button->offLook(), &button->onLook()}) {
        // Unchanged looks are skipped, so a repaint is asked for only when a text differs.
        if (look->text() == name) continue;
        look->setText(name);
        button->requestRepaint();
    }
    return true;
}
