// A peer's session description read, answered and taken as an answer to our offer.

#include <sipstack/sdp_session.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace sipstack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once for the whole fuzzing run, so every input is answered with the same codec list,
    // G.722 included.
    static const std::vector<CodecInfo> codecs = [] {
        CodecManager manager;
        manager.registerG722();
        return offerOrder(manager.offeredCodecs());
    }();
    SdpLocal local;
    local.address = "127.0.0.1";
    local.audioPort = 4000;
    local.sessionId = 1;
    local.version = 1;
    local.codecs = codecs;

    const std::string text(reinterpret_cast<const char*>(data), size);
    SdpDescription description;
    // Inputs that do not parse end here; only parsed descriptions reach the printer, the answer
    // and applyAnswer.
    if (parseSdp(text, description) != SS_SUCCESS)
        return 0;
    printSdp(description);
    SdpDescription answer;
    NegotiatedAudio audio;
    if (answerOffer(description, local, MediaDirection::SendRecv, answer, audio) == SS_SUCCESS) {
        const std::string printed = printSdp(answer);
        SdpDescription reread;
        // An answer that prints empty or does not parse back traps, so the fuzzer reports it as a
        // crash.
        if (printed.empty() || parseSdp(printed, reread) != SS_SUCCESS)
            __builtin_trap(); // our own answer must read back
        mediaStatus(audio, false);
    }
    const SdpDescription offer = buildOffer(local, MediaDirection::SendRecv);
    // The same input is also taken as the answer to our offer; its status is ignored.
    applyAnswer(offer, description, audio);
    return 0;
}
