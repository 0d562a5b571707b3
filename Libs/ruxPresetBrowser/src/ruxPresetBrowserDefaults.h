#pragma once
// Default program interfaces over a preset browser: the owner implements
// IPresetBrowserGetter once (a shared virtual base) and gets program change,
// program list and the default preset.

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "framework/ruxPluginInterfaces.h"

namespace ruxPresetBrowser {

class ProgramChangeDefaultImpl : public ruxPlugin::IProgramChangeInterface, public virtual IPresetBrowserGetter {
public:
    ~ProgramChangeDefaultImpl() override = default;
    // On the browser's thread the preset is selected at once; from any other
    // thread the selection is queued to it. Either way the answer is false for
    // a number outside the list.
    bool programChange(int32_t index) override;
    // The preset last selected or recognised; -1 while none has been.
    int32_t getCurrentProgram() override;
};

class ProgramListDefaultImpl : public ruxPlugin::IProgramListInterface, public virtual IPresetBrowserGetter {
public:
    ~ProgramListDefaultImpl() override = default;
    int32_t getProgramCount() override;
    // Copy the item's name or item path as UTF-8 into dst (*size bytes on
    // entry): a text shorter than the buffer is copied whole and *size becomes
    // its length; a longer one is cut to *size - 1 bytes plus a zero and *size
    // stays. Unknown numbers and empty texts give *size 0 and false.
    int32_t getProgramName(int32_t index, char* dst, uint32_t* size) override;
    bool getProgramPath(int32_t index, char* dst, uint32_t* size) override;
};

class LoadDefaultPresetImpl : public virtual IPresetBrowserGetter {
public:
    virtual ~LoadDefaultPresetImpl() = default;
    // Selects the preset named "Default" (any case), else the first one.
    bool loadDefaultPreset();
};

} // namespace ruxPresetBrowser
