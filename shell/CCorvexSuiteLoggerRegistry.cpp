/*
 * Builds each tag's console stream from the user's native settings, looked up under the current
 * organisation and application names on every call, so recreateStreams picks up names set after
 * registration.
 */
#include "shell/CCorvexSuiteLoggerRegistry.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

rux::IDebugStream* CCorvexSuiteLoggerRegistry::createStream(int64_t tag) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    const QString key = QStringLiteral("log/") + QString::fromStdString(loggerTagToString(tag));
    if (!settings.contains(key)) return nullptr;
    const QString value = settings.value(key).toString();
    if (value.isEmpty()) return nullptr;
    return new rux::ConsoleOutputStream((QStringLiteral("[") + value + QStringLiteral("] ")).toUtf8().toStdString());
}

void CCorvexSuiteLoggerRegistry::recreateStreams() {
    // Every slot is reset, so a tag whose setting was removed or emptied ends with no stream.
    for (auto& [tag, slot] : slots_) slot->stream.reset(createStream(tag));
}
