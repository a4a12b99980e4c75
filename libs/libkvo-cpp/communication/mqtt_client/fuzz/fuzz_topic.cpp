// Topic texts from outside (server values, filters) through the checks, with the properties
// that must hold between them.
#include <mqtt_client/topic.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool level = mqtt_client::isValidTopicLevel(text);
    const bool filter = mqtt_client::isValidTopicFilter(text);
    const bool name = mqtt_client::isValidTopicName(text);
    // A level is a name, a name is a filter.
    if ((level && !name) || (name && !filter))
        std::abort();
    if (level) {
        // A valid level stays valid inside a topic and a filter.
        if (!mqtt_client::isValidTopicName("init/" + text + "/state") ||
            !mqtt_client::isValidTopicFilter("+/" + text + "/#"))
            std::abort();
    }
    if (filter && text.find_first_of("+#") == std::string::npos && !name)
        std::abort();
    return 0;
}
