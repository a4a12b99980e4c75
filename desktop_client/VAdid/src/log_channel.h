#pragma once
// The GUI library's log channel (module "DC_GUI").

#include <log/log.h>

#include <QString>

#include <string>

namespace dc_gui {

logging::LogChannel& getLogChannel();

// Texts of Qt go into log lines as UTF-8.
inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace dc_gui
