#pragma once
// The one application object of the toolkit tests, made on first use on the
// offscreen platform and kept to the end of the program.

#include <QApplication>

#include "zpRTAS/zpQtGUI/zpApplication.h"

inline zpApplication* toolkitTestApplication() {
    if (auto* app = qobject_cast<zpApplication*>(QApplication::instance())) return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "Example";
    static char* argv[] = {name, nullptr};
    return new zpApplication(argc, argv);
}
