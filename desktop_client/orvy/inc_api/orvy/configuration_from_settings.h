#pragma once
// The client configuration record as the desktop client fills it from its settings: every
// value the settings file gives, read through the settings' getters, and the values fixed for
// this program.
//
// Fixed: client type 2, product "Orvy", at most 3 calls, video on, no echo-canceller files for
// the table and wall audio modes. With "devel/disableversioncheck" the version is "0.0.0" and
// the build 0 (a pre-release, whose version the login does not check), else `version` and
// `build`. Tones: the ringtone and the information tones of the settings' tone folders
// (ringback, busy, the long call-waiting tone, the short call-waiting tone, the second
// ringback, and the short call-waiting tone again as the second short one). TLS is on unless
// "devel/disabletls"; the CA file is kept only with TLS. The gateway's init and CA ports, the
// host-name check (the negation of "devel/disablehostcheck") and the CA replacement come from
// their "devel" keys, whose defaults are the record's.

#include <client_core/client_configuration.h>

#include <cstdint>
#include <string>

namespace dc_settings {
class Settings;
}

namespace morl2_client {
namespace desktop {

core::ClientConfiguration clientConfigurationFromSettings(const dc_settings::Settings& settings,
                                                          const std::wstring& caFile,
                                                          const std::string& version,
                                                          std::int32_t build);

} // namespace desktop
} // namespace morl2_client
