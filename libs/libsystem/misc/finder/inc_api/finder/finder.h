#pragma once
// Finds the installation's servers on the local network: a fixed probe is broadcast over UDP
// on every suitable IPv4 interface and the answers are collected; an answer is split into its
// seven fields. Answers are unauthenticated: a caller must check every field before use.

#include <log/log.h>
#include <network/ip_address.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace finder {

// The channel of the module "SERVER_FINDER".
logging::LogChannel& getLogChannel();

struct Interface
{
    std::string name;
    network::IpAddress address;
    network::IpAddress broadcast;
};

struct Options
{
    std::uint16_t port = 49999;
    // Listening ends after this much silence, or at `total` after the probes, or after
    // `maxAnswers` answers, whichever comes first.
    std::chrono::milliseconds silence{1000};
    std::chrono::milliseconds total{3000};
    std::size_t maxAnswers = 64;
};

constexpr std::size_t MAX_ANSWER_SIZE = 256;
extern const char* const PROBE; // "kvo_hello_hardware", sent without a terminating zero

// The address with every bit that is 0 in the netmask set (addresses in host byte order).
std::uint32_t broadcastAddress(std::uint32_t address, std::uint32_t netmask);

// The IPv4 interfaces that are up and can broadcast, without loopback and point-to-point
// links, in the system's order. False after an ERROR line when the list cannot be read.
bool listInterfaces(std::vector<Interface>& interfaces);

// Broadcasts the probe on every listed interface, then collects the answers of all of them
// in one window; appends them in arrival order. Failures are logged and end the discovery
// early; nothing is thrown.
void findServers(std::vector<std::string>& answers, const std::vector<Interface>& interfaces,
                 const Options& options = Options());
// The same over the machine's interfaces.
void findServers(std::vector<std::string>& answers);

// True when the answer has seven "|"-separated fields whose first six hold neither "|" nor
// a backslash (the seventh is the rest); the outputs are assigned only then.
bool parseServerInfo(const std::string& answer, std::string& hostName, std::string& ipAddress,
                     std::string& netmask, std::string& macAddress, std::string& name,
                     std::string& serialNumber, std::string& version);

// Whether an answer's IP field may become a server address: a dotted IPv4 address.
bool isValidServerAddress(const std::string& ipAddress);

} // namespace finder
