#pragma once
// The client's configuration as the server hands it out after login ("reqConfig").

#include <network/port.h>
#include <types/compact_uuid.h>

#include <cstdint>
#include <string>

namespace client_data_types {

struct KVOClientCfgData
{
    types::CompactUuid endpointUuid;
    std::string name;
    std::string hwId;
    network::Port rpcPort;
    std::string ip;
    network::Port port;
    network::Port sipExtern;
    std::string account;
    std::string password; // the SIP password in the clear: never log it
    std::uint32_t refresh = 0;
    std::string number;
    std::string dyndnsname;
    std::string stunIp;
    network::Port stunPort;
    bool manPictureStore = false;
    bool allowDoorDirectCall = false;
    bool allowObservation = false;
    bool ihConfigured = false;
    std::string lastDoorNo;
    std::int32_t ctiMode = 0; // 1: CTI on
    types::CompactUuid ctiPhoneEndpointId;
    bool automationDisplayed = false;
    std::string automationUrl;

    // Every field back to its initial value.
    void reset() { *this = KVOClientCfgData(); }
};

} // namespace client_data_types
