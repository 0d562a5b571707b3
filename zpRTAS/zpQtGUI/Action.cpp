/*
 * Stores the action's name; untrigger does nothing by default and reports false.
 */
#include "zpRTAS/zpQtGUI/Action.h"

Action::Action(QObject* parent) : QObject(parent) {}

Action::~Action() = default;

void Action::setName(const QString& name) { name_ = name; }

QString Action::getName() const { return name_; }

bool Action::untrigger() { return false; }
