#pragma once
// The rig's reading of its settings file, as the program's main reads it (kept apart: the Qt
// headers' keywords meet names of the sound layer's headers).

#include <client_core/client_configuration.h>

#include <cstdint>
#include <memory>
#include <string>

namespace orvy_testing {

// The record from the settings file through dc_settings::Settings (a Qt application object is
// made once when there is none); null with the reason when the facade could not be made.
std::unique_ptr<morl2_client::core::ClientConfiguration>
configurationFromSettingsFile(const std::string& file, const std::string& caFile,
                              const std::string& version, std::int32_t build, std::string& error);

} // namespace orvy_testing
