#pragma once
// The compiled-in resource sets: set 1 ":/PluginConfig.xml" and
// ":/Noises/Noise01.wav" .. ":/Noises/Noise04.wav", set 2 Noise05 .. Noise08,
// set 3 ":/Fonts/ArchivoBlack-Regular.ttf" and Noise09 .. Noise14, set 4 the
// skin under ":/png/", sets 5 and 6 the shell's dialog images under ":/png/"
// (set 6 with the logos), and the stand-in fonts of RuxFonts.h.
//
// Each set also registers itself when the library is loaded, but only if its
// object is linked in: a static library pulls it in through these functions.
// Call ruxRegisterResources() once at start-up.

// Registers the sets with Qt's resource system. Safe to call again:
// Qt keeps one registration per set.
void ruxRegisterResources();

// Registers the shell's two image sets (5 and 6); safe to call again.
void ruxRegisterShellImageSets();

// Unregisters the sets; their paths no longer open afterwards.
void ruxUnregisterResources();
