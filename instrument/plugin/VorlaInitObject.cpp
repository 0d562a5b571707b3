/*
 * Sets up the process for the product. The constructor registers the VorlaSynth and Drop module
 * types, creates a Qt application only when the host has none, installs font substitutes, turns
 * off Qt's menu, combo, tooltip and toolbox animations, points the engine's file hook at the Qt
 * opener, and then adds itself as an interface. The destructor deletes its own application and
 * removes the plug-in info interface.
 */
#include "instrument/plugin/VorlaInitObject.h"

#include <QApplication>

#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "framework/ruxFactory.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "resources/RuxFonts.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

ruxPlugin::CInitObject* createInitObject() { return new VorlaInitObject(); }

const rux::ClassRegistrar<rux::CFactory<ruxPlugin::CInitObject>> kInitObjectRegistrar("RUXInitObject",
                                                                                       &createInitObject);

} // namespace

// An existing QT_QPA_PLATFORM wins even when it is set to an empty string. A non-empty DISPLAY or
// WAYLAND_DISPLAY picks xcb, so a Wayland-only session also gets xcb.
const char* VorlaInitObject::choosePlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return nullptr;
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return display ? "xcb" : "offscreen";
}

VorlaInitObject::VorlaInitObject() {
    Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
    Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);

    // The host may run Qt itself: its application object and platform win.
    if (!QCoreApplication::instance()) {
        if (const char* platform = choosePlatform()) qputenv("QT_QPA_PLATFORM", platform);
        // These are static because Qt requires argc and argv to stay valid for the whole life of
        // the application object.
        static int argc = 1;
        static char name[] = "Example";
        static char* argv[] = {name, nullptr};
        application_ = new zpApplication(argc, argv);
    }
    // The forms' font families resolve to compiled-in fonts from here on
    // (once per process; nothing happens without a GUI application).
    ruxInstallFontSubstitutes();
    // Only a widget application has these effects, so a non-widget application made by the host
    // skips this.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const Qt::UIEffect effects[] = {Qt::UI_AnimateMenu,  Qt::UI_FadeMenu,    Qt::UI_AnimateCombo,
                                        Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox};
        for (Qt::UIEffect effect : effects) QApplication::setEffectEnabled(effect, false);
    }
    Rux::Vy::vyFileOpenHook = &Rux::Vy::VyFile_QT::open;
    addInterface(this);
}

// application_ stays null when the host supplied the application, so only an application this
// object made is deleted.
VorlaInitObject::~VorlaInitObject() {
    delete application_;
    application_ = nullptr;
    const int32_t id = ruxPlugin::kPluginInfoInterfaceId;
    removeInterfaceById(&id);
}
