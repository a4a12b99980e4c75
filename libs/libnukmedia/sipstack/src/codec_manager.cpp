/*
 * Keeps the list of codecs the stack can use, each with a priority, and makes coders for them.
 * Construction registers PCMU and PCMA; G.722 is added or removed on request. Lookups match a
 * case-insensitive prefix of an id such as "PCMU/8000/1". Results are sorted by descending
 * priority, and the stable sort keeps registration order among equal priorities. Every public
 * method takes m_mutex before touching m_entries, and sortedMatches relies on its caller holding
 * it. openCodec picks the best match under the lock and builds the coder after releasing it.
 */
#include <sipstack/codec_manager.h>

#include "port_log.h"

#include <spandsp.h>

#include <algorithm>
#include <cctype>

namespace sipstack {

namespace {
constexpr const char* SENDER = "codec_manager";

// Payload types 0 and 8 are the static RTP types for PCMU and PCMA; clock rate and channel count
// keep CodecInfo's defaults.
CodecInfo g711Info(bool ulaw)
{
    CodecInfo info;
    info.encodingName = ulaw ? "PCMU" : "PCMA";
    info.payloadType = ulaw ? 0 : 8;
    return info;
}

CodecInfo g722Info()
{
    CodecInfo info;
    info.encodingName = "G722";
    info.payloadType = 9;
    // The codec samples at 16 kHz, but G.722's RTP timestamps conventionally run at 8000 Hz, so
    // the two rates differ.
    info.clockRate = 16000;
    info.rtpClockRate = 8000;
    return info;
}

// An empty prefix matches every id. Example: "pcmu/8" matches "PCMU/8000/1", while a prefix longer
// than the id fails before any comparison.
bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

class G711Codec : public Codec
{
public:
    explicit G711Codec(const CodecInfo& info)
        : Codec(info)
        , m_ulaw(info.encodingName == "PCMU")
    {
    }
    std::size_t encode(const std::int16_t* pcm, std::size_t count, std::uint8_t* out,
                       std::size_t outSize) override
    {
        // G.711 packs one byte per sample, so an output shorter than the input yields 0 and
        // nothing is written.
        if (outSize < count)
            return 0;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = m_ulaw ? linear_to_ulaw(pcm[i]) : linear_to_alaw(pcm[i]);
        return count;
    }
    std::size_t decode(const std::uint8_t* data, std::size_t size, std::int16_t* out,
                       std::size_t outSize) override
    {
        if (outSize < size)
            return 0;
        for (std::size_t i = 0; i < size; ++i)
            out[i] = m_ulaw ? ulaw_to_linear(data[i]) : alaw_to_linear(data[i]);
        return size;
    }

private:
    bool m_ulaw;
};

// 64 kbit/s: one byte carries two 16 kHz samples.
class G722Codec : public Codec
{
public:
    explicit G722Codec(const CodecInfo& info)
        : Codec(info)
        , m_encoder(g722_encode_init(nullptr, 64000, 0))
        , m_decoder(g722_decode_init(nullptr, 64000, 0))
    {
    }
    ~G722Codec() override
    {
        if (m_encoder)
            g722_encode_free(m_encoder);
        if (m_decoder)
            g722_decode_free(m_decoder);
    }
    bool valid() const { return m_encoder && m_decoder; }
    std::size_t encode(const std::int16_t* pcm, std::size_t count, std::uint8_t* out,
                       std::size_t outSize) override
    {
        // Each byte holds two samples, rounded up: 321 samples need 161 bytes. A negative library
        // result is reported as 0 bytes.
        if (outSize < (count + 1) / 2)
            return 0;
        return std::size_t(std::max(0, g722_encode(m_encoder, out, pcm, int(count))));
    }
    std::size_t decode(const std::uint8_t* data, std::size_t size, std::int16_t* out,
                       std::size_t outSize) override
    {
        // Each byte decodes to two samples: 160 bytes need room for 320.
        if (outSize < size * 2)
            return 0;
        return std::size_t(std::max(0, g722_decode(m_decoder, out, data, int(size))));
    }

private:
    g722_encode_state_t* m_encoder;
    g722_decode_state_t* m_decoder;
};
} // namespace

std::string CodecInfo::id() const
{
    return encodingName + "/" + std::to_string(clockRate) + "/" + std::to_string(channelCount);
}

CodecManager::CodecManager()
{
    // PCMU and PCMA share one priority here, so PCMU is listed first until priorities change.
    m_entries.push_back(Entry{g711Info(true), DEFAULT_PRIORITY});
    m_entries.push_back(Entry{g711Info(false), DEFAULT_PRIORITY});
}

CodecManager::~CodecManager() = default;

status_t CodecManager::registerG722()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second registration returns SS_EEXISTS instead of adding a duplicate entry.
    for (const Entry& entry : m_entries) {
        if (entry.info.encodingName == "G722")
            return SS_EEXISTS;
    }
    m_entries.push_back(Entry{g722Info(), DEFAULT_PRIORITY});
    media::log(media::LOG_DEBUG, SENDER, "Codec G722/16000/1 registered");
    return SS_SUCCESS;
}

status_t CodecManager::unregisterG722()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [](const Entry& e) { return e.info.encodingName == "G722"; });
    if (it == m_entries.end())
        return SS_ENOTFOUND;
    m_entries.erase(it);
    media::log(media::LOG_DEBUG, SENDER, "Codec G722/16000/1 unregistered");
    return SS_SUCCESS;
}

// Returns copies, so callers can use the result after the lock is released.
std::vector<CodecManager::Entry> CodecManager::sortedMatches(const std::string& idPrefix) const
{
    std::vector<Entry> result;
    for (const Entry& entry : m_entries) {
        if (startsWithNoCase(entry.info.id(), idPrefix))
            result.push_back(entry);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
    return result;
}

std::vector<CodecManager::Entry> CodecManager::enumCodecs(std::size_t maxCount) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> result = sortedMatches("");
    if (result.size() > maxCount)
        result.resize(maxCount);
    return result;
}

std::vector<CodecManager::Entry> CodecManager::offeredCodecs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> result = sortedMatches("");
    // Entries at DISABLED or below are left out of the offer; enumCodecs still lists them.
    result.erase(std::remove_if(result.begin(), result.end(),
                                [](const Entry& e) { return e.priority <= DISABLED; }),
                 result.end());
    return result;
}

std::vector<CodecManager::Entry> CodecManager::findCodecsById(const std::string& idPrefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return sortedMatches(idPrefix);
}

status_t CodecManager::setCodecPriority(const std::string& idPrefix, int priority)
{
    // A negative priority is rejected before any entry changes. Every matching entry is updated,
    // so an empty prefix sets all of them.
    if (priority < 0)
        return SS_EINVAL;
    std::lock_guard<std::mutex> lock(m_mutex);
    bool found = false;
    for (Entry& entry : m_entries) {
        if (startsWithNoCase(entry.info.id(), idPrefix)) {
            entry.priority = priority;
            found = true;
            media::log(media::LOG_DEBUG, SENDER, "Codec % priority %", entry.info.id(), priority);
        }
    }
    return found ? SS_SUCCESS : SS_ENOTFOUND;
}

std::unique_ptr<Codec> CodecManager::openCodec(const std::string& idPrefix) const
{
    CodecInfo info;
    {
        // The lock covers only the lookup; G.722 state is allocated after it is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Entry> matches = sortedMatches(idPrefix);
        if (matches.empty()) {
            media::log(media::LOG_ERROR, SENDER, "No codec matches %", idPrefix);
            return nullptr;
        }
        info = matches.front().info;
    }
    // Any match that is not G.722 becomes a G.711 coder, which picks μ-law only for "PCMU" and
    // A-law otherwise.
    if (info.encodingName == "G722") {
        auto codec = std::make_unique<G722Codec>(info);
        if (!codec->valid()) {
            media::log(media::LOG_ERROR, SENDER, "Can't make a G.722 coder");
            return nullptr;
        }
        return codec;
    }
    return std::make_unique<G711Codec>(info);
}

// The first entry in registration order with that payload type wins; on no match, info is left
// untouched and false is returned.
bool CodecManager::findByPayloadType(unsigned payloadType, CodecInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& entry : m_entries) {
        if (entry.info.payloadType == payloadType) {
            info = entry.info;
            return true;
        }
    }
    return false;
}

} // namespace sipstack
