#include "resources/RuxResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE declare the sets' functions, so they
// are used from functions in the global namespace.

void ruxRegisterResources() {
    Q_INIT_RESOURCE(rux_set1);
    Q_INIT_RESOURCE(rux_set2);
    Q_INIT_RESOURCE(rux_set3);
    Q_INIT_RESOURCE(rux_set4);
    Q_INIT_RESOURCE(rux_fonts);
    ruxRegisterShellImageSets();
}

void ruxRegisterShellImageSets() {
    Q_INIT_RESOURCE(rux_set5);
    Q_INIT_RESOURCE(rux_set6);
}

void ruxUnregisterResources() {
    Q_CLEANUP_RESOURCE(rux_set6);
    Q_CLEANUP_RESOURCE(rux_set5);
    Q_CLEANUP_RESOURCE(rux_fonts);
    Q_CLEANUP_RESOURCE(rux_set4);
    Q_CLEANUP_RESOURCE(rux_set3);
    Q_CLEANUP_RESOURCE(rux_set2);
    Q_CLEANUP_RESOURCE(rux_set1);
}
