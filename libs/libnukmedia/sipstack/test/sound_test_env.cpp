// The sound environment of every test program that starts the sound libraries (linked into
// each of them, before main).
//
// Plug-ins kept loaded: ALSA loads its plug-ins (and through them the sound server's client
// library, codecs and many more) at every start of the sound libraries and unloads them at
// every end. Some of those libraries keep memory from their own start-up that they never
// free: loaded again and again, each start adds such blocks, and the leak check at exit
// matches every one against its suppression frame by frame in code that is no longer mapped,
// each frame a new scan of the process's modules (minutes for a program that starts the sound
// libraries a hundred times on a loaded machine). Loaded once for the whole process, they
// start up once and their memory stays reachable.
//
// No JACK server: these programs never have one (JACK_NO_START_SERVER), yet PortAudio's JACK
// host API and ALSA's JACK plug-in try to reach one at every start of the sound libraries.
// libjack (1.9.21) starts a message thread for each try and waits about a second for it to
// run; on a loaded machine the thread may start later, after libjack has freed what it works
// on, and the program crashes in that thread. The programs' own jack_client_open answers at
// once what libjack would answer: no server.
//
// ALSA's messages off: every start of the sound libraries probes each PCM of ALSA's
// configuration, and on a machine without a sound card each probe prints its failure (about
// a hundred lines per start), which buries a failing test's own report.

#include <dlfcn.h>
#include <glob.h>
#include <link.h>

#include <string>

extern "C" {

// jack_client_open of <jack/jack.h> with its enumerations as int: JackFailure (0x01) and
// JackServerFailed (0x10) in the status, no client. Exported from the program (see the
// link option of nuk-sound-test-env), it takes the place of libjack's for every library.
__attribute__((visibility("default"))) void* jack_client_open(const char*, int, int* status, ...)
{
    if (status != nullptr)
        *status = 0x01 | 0x10;
    return nullptr;
}

} // extern "C"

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

// snd_lib_error_set_handler of <alsa/error.h>, looked up in the program's libasound.
void quietAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

bool silenceAlsaMessages()
{
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    void* symbol = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler");
    if (symbol == nullptr)
        return false;
    return reinterpret_cast<SetHandler>(symbol)(&quietAlsaMessage) == 0;
}

const bool silenced = silenceAlsaMessages();

} // namespace
