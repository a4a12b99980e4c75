#pragma once
// The settings library's log channel (module "DC_SETTINGS").

#include <basic/printable.h>
#include <log/log.h>

#include <QString>

#include <string>

namespace dc_settings {

logging::LogChannel& getLogChannel();

// Texts of Qt go into log lines as UTF-8.
inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A text from the settings file or the user, for a log line: UTF-8, escaped and cut.
inline std::string forLog(const QString& text)
{
    return basic::forLog(text.toStdString());
}

} // namespace dc_settings
