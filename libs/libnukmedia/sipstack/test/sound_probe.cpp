// Starts and ends the sound-device layer once, as the media library does, in a program without
// the test programs' sound environment (which silences ALSA for them). It writes the stack's
// log to standard output, one line each as "<level>|<sender> <text>"; whatever else the sound
// libraries print reaches its standard error. Then it hands libjack's message callbacks one
// error and one info line, "probe jack error" and "probe jack info", as libjack does with
// its own messages. Exit status 0 when the layer started.
//
// No JACK server is tried: libjack (1.9.21) starts a message thread for each try that may run
// after libjack has freed what it works on when the machine is loaded (see sound_test_env.cpp),
// so this program's own jack_client_open answers at once what libjack would answer.

#include <sipstack/sound_device.h>
#include <sipstack/stack_log.h>

#include <jack/jack.h>

#include <cstdio>

extern "C" {

__attribute__((visibility("default"))) jack_client_t* jack_client_open(const char*, jack_options_t,
                                                                       jack_status_t* status, ...)
{
    if (status != nullptr)
        *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
}

} // extern "C"

namespace {

void toStdout(int level, const char* text, int length)
{
    std::printf("%d|%.*s\n", level, length, text);
}

} // namespace

int main()
{
    sipstack::setLogFunction(&toStdout);
    sipstack::setLogDecor(1);
    sipstack::setLogLevel(5);
    const bool started = sipstack::SoundDevices::init() == sipstack::SS_SUCCESS;
    if (jack_error_callback != nullptr)
        jack_error_callback("probe jack error");
    if (jack_info_callback != nullptr)
        jack_info_callback("probe jack info");
    sipstack::SoundDevices::shutdown();
    std::fflush(stdout);
    return started ? 0 : 1;
}
