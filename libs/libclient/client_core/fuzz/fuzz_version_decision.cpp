// A server manifest as the gateway sends it, through the reply translation and the conversion
// the version check uses, then the check's decision for two clients of this product, version
// 1.14.0: one that names its build (1008) and one that does not (build 0). Whatever the
// manifest holds:
// - the decision goes by the first entry of this product: none, "not supported"; its version
//   the same numbers as ours and (where ours names one) its build ours, "OK"; else "wrong
//   version";
// - the GUI hears the decision once, with the required version that the entry names.
#include <client_core/login_state_machine.h>
#include <client_core_testing/recording_notifications.h>

#include <hvx_rest_api/init_api.h>
#include <hvx_rest_api/server_manifest.h>
#include <rest_client/json_output_policy.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using morl2_client::core::VersionCheckStatus;

const char* const PRODUCT = "pc-client";

class Decider : public morl2_client::desktop_base::LoginStateMachine
{
public:
    explicit Decider(int build)
        : LoginStateMachine(2, PRODUCT, "1.14.0", build, 8000, 1883, L"", false, 3, 0)
        , build_(build)
    {
    }

    VersionCheckStatus decide(const hvx_rest_api::ServerManifestInfo& manifest,
                              client_core_testing::RecordingNotifications& gui)
    {
        notificationInterface_ = &gui;
        return decideClientVersion(manifest);
    }

    int build() const { return build_; }

private:
    const int build_;
};

void check(Decider& decider, const hvx_rest_api::ServerManifestInfo& manifest)
{
    client_core_testing::RecordingNotifications gui;
    const VersionCheckStatus status = decider.decide(manifest, gui);

    const hvx_rest_api::ServerManifestInfo::ClientInfo* entry = nullptr;
    for (const auto& client : manifest.clients) {
        if (client.type == PRODUCT) {
            entry = &client;
            break;
        }
    }
    VersionCheckStatus expected = VersionCheckStatus::KVO_CLIENT_NOT_SUPPORTED;
    if (entry) {
        const bool sameVersion = entry->version.getMajor() == 1 &&
                                 entry->version.getMinor() == 14 && entry->version.getPatch() == 0;
        const bool sameBuild = decider.build() == 0 || entry->buildNo == decider.build();
        expected = sameVersion && sameBuild ? VersionCheckStatus::KVO_VERSION_OK
                                            : VersionCheckStatus::KVO_WRONG_VERSION;
    }
    FUZZ_CHECK(status == expected);

    const auto reports = gui.named("notifyClientVersionCheck");
    FUZZ_CHECK(reports.size() == 1);
    FUZZ_CHECK(reports[0].versionCheck == status);
    FUZZ_CHECK(reports[0].texts.size() == 3);
    FUZZ_CHECK(reports[0].texts[1] == "1.14.0 Build " + std::to_string(decider.build()));
    if (entry)
        FUZZ_CHECK(reports[0].texts[2] ==
                   entry->version.toString() + " Build " + std::to_string(entry->buildNo));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Decider withBuild(1008);
    static Decider withoutBuild(0);

    rest_client::JsonOutputPolicy<maintenance_rest::maintenance::ServerManifest> policy;
    try {
        policy.translate(std::string(reinterpret_cast<const char*>(data), size), false);
    } catch (const json_utils::Exception&) {
        return 0;
    }
    // As the gateway client reads it: a manifest whose versions do not parse fails the check
    // before any decision.
    hvx_rest_api::ServerManifestInfo manifest;
    try {
        if (!hvx_rest_api::InitApi::convertServerManifest(*policy.getDto(), manifest))
            return 0;
    } catch (const types::Version::Exception&) {
        return 0;
    }
    check(withBuild, manifest);
    check(withoutBuild, manifest);
    return 0;
}
