#pragma once
// The video modules' log channel (module "DC_IPCAM").

#include <log/log.h>

namespace dc_ipcam {

logging::LogChannel& getLogChannel();

} // namespace dc_ipcam
