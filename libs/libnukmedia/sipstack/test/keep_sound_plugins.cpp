// Linked into every test program that starts the sound libraries.
//
// ALSA loads its plug-ins (and through them the sound server's client library, codecs and
// many more) at every start of the sound libraries and unloads them at every end. Some of
// those libraries keep memory from their own start-up that they never free: loaded again and
// again, each start adds such blocks, and the leak check at exit matches every one against
// its suppression frame by frame in code that is no longer mapped, each frame a new scan of
// the process's modules (minutes for a program that starts the sound libraries a hundred
// times on a loaded machine). Loaded once before main for the whole process, they start up
// once and their memory stays reachable.

#include <dlfcn.h>
#include <glob.h>
#include <link.h>

#include <string>

namespace {

bool keepSoundPluginsLoaded()
{
    std::string folder; // beside the sound library the program is linked with
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const auto slash = name.rfind('/');
            if (slash == std::string::npos || name.compare(slash, 14, "/libasound.so.") != 0)
                return 0;
            *static_cast<std::string*>(data) = name.substr(0, slash) + "/alsa-lib";
            return 1;
        },
        &folder);
    if (folder.empty())
        return false;
    glob_t found{};
    if (glob((folder + "/libasound_module_*.so").c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            dlopen(found.gl_pathv[i], RTLD_NOW | RTLD_NODELETE); // never closed
    }
    globfree(&found);
    return true;
}

const bool kept = keepSoundPluginsLoaded();

} // namespace
