#pragma once
// The settings library's log channel (module "DC_SETTINGS").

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

} // namespace dc_settings
