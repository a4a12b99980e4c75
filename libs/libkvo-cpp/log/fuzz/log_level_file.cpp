// Fuzz target: the persistent level file, read as the logger reads it at start-up and on
// request. Whatever the file holds, the level read is a valid one.
#include <log/log.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char folder[] = "/tmp/fuzz-log-level-XXXXXX";

void removeDataRoot()
{
    const std::string root(folder);
    ::unlink(logging::dataPath(logging::PERSISTENT_LOG_LVL_FILE).c_str());
    ::rmdir((root + "/NV").c_str());
    ::rmdir(root.c_str());
}

std::string makeDataRoot()
{
    if (!::mkdtemp(folder))
        std::abort();
    const std::string root(folder);
    ::mkdir((root + "/NV").c_str(), 0700);
    logging::setDataRoot(root);
    std::atexit(removeDataRoot);
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string root = makeDataRoot();
    const std::string path = logging::dataPath(logging::PERSISTENT_LOG_LVL_FILE);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto& logger = logging::Logger::getInstance();
    if (!logging::logIsLvlValid(logger.getPersistentLogLvlFromFile()))
        std::abort();
    logger.setPersistentLogLvlIfExists();
    if (!logging::logIsLvlValid(logger.logGetLvl()))
        std::abort();
    return 0;
}
