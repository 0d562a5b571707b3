// The plug-in object's use of the MIDI assignment table.

#include "shell/CCorvexSuitePlugin.h"

void CCorvexSuitePlugin::createAssignments(Router*, CCorvexSuiteDSP*) {}

void CCorvexSuitePlugin::deleteAssignments() { assignments_ = nullptr; }

QByteArray CCorvexSuitePlugin::saveAssignments() { return {}; }

bool CCorvexSuitePlugin::loadAssignments(const QByteArray&) { return false; }

void CCorvexSuitePlugin::assignmentsIdle() {}
