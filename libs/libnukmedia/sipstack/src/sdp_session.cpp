// Session descriptions: sofia-sip's parser and printer under our own model, and the
// offer/answer rules of audio calls.

#include <sipstack/sdp_session.h>

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace sipstack {

namespace {

// Encoding name of the DTMF event format; it is compared case-insensitively and only counts at an
// 8000 Hz clock rate.
const char* const TELEPHONE_EVENT = "telephone-event";
// Upper bound in bytes on a description that parseSdp accepts; anything longer is refused before
// any scanning or parsing.
constexpr std::size_t MAX_SDP_SIZE = 65536;

// Owns one sofia-sip memory home. Everything allocated through it, by make, text or the parser and
// printer, is released together when the Home is destroyed, so nothing taken from it may outlive
// the object.
struct Home
{
    su_home_t home[1] = {SU_HOME_INIT(home)};
    Home() = default;
    ~Home() { su_home_deinit(home); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    // Zero-allocates a sofia-sip struct and writes sizeof(T) into its leading int, the size field
    // these structs begin with. Returns null when allocation fails, and callers then give up.
    template <typename T>
    T* make()
    {
        auto* item = static_cast<T*>(su_zalloc(home, sizeof(T)));
        if (item != nullptr)
            *reinterpret_cast<int*>(item) = static_cast<int>(sizeof(T)); // the *_size member
        return item;
    }
    // Copies the string into the home, so it lives exactly as long as the Home.
    const char* text(const std::string& value) { return su_strdup(home, value.c_str()); }
};

bool sameName(const std::string& a, const std::string& b)
{
    // The size check first lets unequal lengths fail without calling strcasecmp; the comparison
    // ignores ASCII case, so "pcmu" matches "PCMU".
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

MediaDirection directionOf(unsigned mode)
{
    // Keeps the low two bits of the parser's mode. The cast relies on MediaDirection using the
    // same send and receive bit values.
    return static_cast<MediaDirection>(mode & 3u);
}

unsigned ptimeOf(sdp_attribute_t const* attributes)
{
    // Accepts only 1 to 1000 ms. A missing value, text that is not a number ("abc" gives 0), or
    // anything out of range all give 0, which callers read as unset.
    sdp_attribute_t const* ptime = sdp_attribute_find(attributes, "ptime");
    if (ptime == nullptr || ptime->a_value == nullptr)
        return 0;
    const long value = std::strtol(ptime->a_value, nullptr, 10);
    return value > 0 && value <= 1000 ? static_cast<unsigned>(value) : 0;
}

// The offered format that matches one of our codecs, or null.
const CodecInfo* matchCodec(const SdpFormat& format, const std::vector<CodecInfo>& codecs)
{
    // The first codec in `codecs` order whose name (ignoring case), clock rate and channel count
    // all match wins. The pointer returned points into `codecs` and is valid only while that
    // vector is unchanged.
    for (const CodecInfo& codec : codecs) {
        if (sameName(format.encoding, codec.encodingName) &&
            format.clockRate == codec.rtpClockRate && format.channels == codec.channelCount)
            return &codec;
    }
    return nullptr;
}

int findEventPt(const SdpMediaLine& line)
{
    // Returns the payload type of the first telephone-event format at 8000 Hz, or -1 when the line
    // offers none.
    for (const SdpFormat& format : line.rtpFormats) {
        if (sameName(format.encoding, TELEPHONE_EVENT) && format.clockRate == 8000)
            return static_cast<int>(format.payloadType);
    }
    return -1;
}

// Builds the answer to a media line we decline. Port 0 marks it rejected, and media, proto and
// formats are kept so the line still lines up with the offer.
SdpMediaLine rejectedLine(const SdpMediaLine& offered)
{
    SdpMediaLine line;
    line.media = offered.media;
    line.proto = offered.proto;
    line.port = 0;
    line.formats = offered.formats;
    // An m= line needs at least one format, so "0" is used when the offer listed none.
    if (line.formats.empty())
        line.formats.push_back("0");
    line.direction = offered.direction;
    return line;
}

// Builds a used audio line at our port and address. The plain format list repeats the payload
// types of `formats` as decimal strings, in the same order.
SdpMediaLine audioLine(const SdpLocal& local, const std::vector<SdpFormat>& formats,
                       MediaDirection direction)
{
    SdpMediaLine line;
    line.port = local.audioPort;
    line.address = local.address;
    line.direction = direction;
    line.ptime = local.ptime;
    line.rtpFormats = formats;
    for (const SdpFormat& format : formats)
        line.formats.push_back(std::to_string(format.payloadType));
    return line;
}

SdpFormat formatOf(const CodecInfo& codec, unsigned payloadType)
{
    SdpFormat format;
    format.payloadType = payloadType;
    format.encoding = codec.encodingName;
    format.clockRate = codec.rtpClockRate;
    format.channels = codec.channelCount;
    return format;
}

SdpFormat eventFormat(unsigned payloadType)
{
    SdpFormat format;
    format.payloadType = payloadType;
    format.encoding = TELEPHONE_EVENT;
    format.clockRate = 8000;
    // Advertises events 0 through 15.
    format.fmtp = "0-15";
    return format;
}

// The comparisons use the unsigned value so that bytes above 127 are never treated as letters. A
// '\0' would match strchr's terminator, but mediaLinesParsable rejects control characters before
// this is ever called.
bool isTokenChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           std::strchr("-.!%*_+`'~", c) != nullptr;
}

// Parts of at least one character of `allowed`, joined by single '/' (at most `parts`).
bool isSlashed(const std::string& text, bool (*allowed)(char), std::size_t parts)
{
    // `count` is the number of parts seen so far and `length` is the size of the current part. An
    // empty text, an empty part or too many parts all fail. With parts = 2, "8000/2" passes, while
    // "0//" fails at the second '/' and "5/" fails at the end.
    std::size_t count = 1;
    std::size_t length = 0;
    for (char c : text) {
        if (c == '/') {
            if (length == 0 || ++count > parts)
                return false;
            length = 0;
        } else if (!allowed(c)) {
            return false;
        } else {
            ++length;
        }
    }
    return length > 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// sofia-sip's parser allocates without end on some malformed m= lines (a protocol or a
// non-RTP format list with characters outside the token set, a port like "0/0//"). Every m=
// line must therefore have the form "m=<token> <port>[/<count>] <proto> <fmt> ..." with
// tokens only, and no line may hold a control character, before the parser sees the text.
constexpr std::size_t MAX_MEDIA_LINES = 16;
constexpr std::size_t MAX_FORMATS = 64;

// Scans every line for control characters, then checks each m= line's shape. On the first failure
// it stores a reason in `why` and returns false.
bool mediaLinesParsable(const std::string& text, std::string& why)
{
    std::size_t mediaLines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // The final line needs no trailing newline, because `end` then falls back to the text's
        // end.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only one trailing CR is removed, so CRLF and bare LF line endings are both accepted.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Tab is the only control character allowed. It is still not a token character, so a
            // tab inside an m= line fails the field checks below.
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                why = "control character in a line";
                return false;
            }
        }
        // Lines other than m= lines only get the control-character check.
        if (line.rfind("m=", 0) != 0)
            continue;
        if (++mediaLines > MAX_MEDIA_LINES) {
            why = "too many media lines";
            return false;
        }
        std::vector<std::string> fields;
        std::size_t pos = 2;
        // Splits on single spaces. Runs of spaces produce no empty fields. For example "m=audio
        // 49170 RTP/AVP 0 8 101" gives the fields audio, 49170, RTP/AVP, 0, 8 and 101.
        while (pos < line.size()) {
            const std::size_t next = line.find(' ', pos);
            const std::size_t stop = next == std::string::npos ? line.size() : next;
            if (stop > pos)
                fields.push_back(line.substr(pos, stop - pos));
            pos = stop + 1;
        }
        // The fields are media, port and proto, followed by at most MAX_FORMATS formats. The port
        // field is at most 11 characters of digits with an optional "/count". The proto may have
        // up to four slash-separated parts, such as "RTP/AVP".
        bool ok = fields.size() >= 3 && fields.size() <= 3 + MAX_FORMATS &&
                  isSlashed(fields[0], &isTokenChar, 1) && fields[1].size() <= 11 &&
                  isSlashed(fields[1], &isDigit, 2) && isSlashed(fields[2], &isTokenChar, 4);
        for (std::size_t i = 3; ok && i < fields.size(); ++i)
            ok = isSlashed(fields[i], &isTokenChar, 1);
        if (!ok) {
            why = "malformed media line";
            return false;
        }
    }
    return true;
}

} // namespace

// Turns the remote side's direction into ours: their sendonly is our recvonly. Sendrecv and
// inactive read the same from both sides.
MediaDirection reverseDirection(MediaDirection direction)
{
    switch (direction) {
    case MediaDirection::SendOnly:
        return MediaDirection::RecvOnly;
    case MediaDirection::RecvOnly:
        return MediaDirection::SendOnly;
    default:
        return direction;
    }
}

MediaDirection intersectDirections(MediaDirection a, MediaDirection b)
{
    // Bitwise AND keeps only what both sides allow. For example, sendrecv intersected with
    // recvonly gives recvonly, and sendonly intersected with recvonly gives inactive.
    return static_cast<MediaDirection>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}

const char* directionName(MediaDirection direction)
{
    switch (direction) {
    case MediaDirection::Inactive:
        return "inactive";
    case MediaDirection::SendOnly:
        return "sendonly";
    case MediaDirection::RecvOnly:
        return "recvonly";
    case MediaDirection::SendRecv:
        return "sendrecv";
    }
    // Reached only for values outside the four named directions.
    return "?";
}

bool SdpMediaLine::isRtpAudio() const
{
    // Both names are compared ignoring case, so "Audio" over "rtp/avp" also counts.
    return sameName(media, "audio") && sameName(proto, "RTP/AVP");
}

// Fills `description` only on success; on any failure it is left untouched. `error`, if not null,
// receives the reason and SS_EINVAL is returned.
status_t parseSdp(const std::string& text, SdpDescription& description, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return SS_EINVAL;
    };
    if (text.empty())
        return fail("empty session description");
    if (text.size() > MAX_SDP_SIZE)
        return fail("session description too long");
    std::string why;
    // Rejects text that sofia-sip's parser could spend unbounded memory on, before the parser is
    // called.
    if (!mediaLinesParsable(text, why))
        return fail(why);
    Home home;
    // c=0.0.0.0 reads as sendonly (the older form of hold).
    sdp_parser_t* parser =
        sdp_parse(home.home, text.data(), static_cast<issize_t>(text.size()), sdp_f_mode_0000);
    // sdp_session gives null when parsing failed. The parser's own message is preferred as the
    // reason, and the parser is freed on this path as on every later one.
    sdp_session_t const* session = sdp_session(parser);
    if (session == nullptr) {
        const char* why = sdp_parsing_error(parser);
        const std::string reason = why != nullptr ? why : "unparsable session description";
        sdp_parser_free(parser);
        return fail(reason);
    }
    SdpDescription result;
    // An o= line is required; without it the description is refused.
    if (session->sdp_origin == nullptr) {
        sdp_parser_free(parser);
        return fail("no origin");
    }
    sdp_origin_t const* origin = session->sdp_origin;
    result.originUser = origin->o_username ? origin->o_username : "-";
    result.sessionId = origin->o_id;
    result.version = origin->o_version;
    if (origin->o_address != nullptr && origin->o_address->c_address != nullptr)
        result.originAddress = origin->o_address->c_address;
    if (session->sdp_subject != nullptr)
        result.sessionName = session->sdp_subject;
    const unsigned sessionPtime = ptimeOf(session->sdp_attributes);
    for (sdp_media_t const* m = session->sdp_media; m != nullptr; m = m->m_next) {
        SdpMediaLine line;
        line.media = m->m_type_name ? m->m_type_name : "";
        line.proto = m->m_proto_name ? m->m_proto_name : "";
        // A port above 65535 is stored as 0, which the offer/answer code then treats as a rejected
        // line.
        line.port = m->m_port <= 65535 ? static_cast<unsigned>(m->m_port) : 0;
        line.direction = directionOf(m->m_mode);
        // Plain format names from the m= line, such as those of non-RTP lines, come first; RTP
        // formats are appended from the rtpmaps below.
        for (sdp_list_t const* f = m->m_format; f != nullptr; f = f->l_next) {
            if (f->l_text != nullptr)
                line.formats.emplace_back(f->l_text);
        }
        // The parser keeps the formats of an RTP line as its rtpmaps, in m= line order.
        for (sdp_rtpmap_t const* map = m->m_rtpmaps; map != nullptr; map = map->rm_next) {
            SdpFormat format;
            format.payloadType = map->rm_pt;
            sdp_rtpmap_t const* known = map;
            // A static payload type (below 96) with no a=rtpmap gets its encoding, rate and
            // channels from the parser's table. A dynamic type without an rtpmap keeps an empty
            // encoding and rate 0, so it never matches a codec.
            if ((map->rm_encoding == nullptr || map->rm_encoding[0] == '\0') && map->rm_pt < 96)
                known = sdp_rtpmap_well_known[map->rm_pt];
            if (known != nullptr && known->rm_encoding != nullptr) {
                format.encoding = known->rm_encoding;
                format.clockRate = static_cast<unsigned>(known->rm_rate);
                if (known->rm_params != nullptr)
                    format.channels = static_cast<unsigned>(std::atoi(known->rm_params));
                if (format.channels == 0)
                    format.channels = 1;
            }
            if (map->rm_fmtp != nullptr)
                format.fmtp = map->rm_fmtp;
            line.formats.push_back(std::to_string(format.payloadType));
            line.rtpFormats.push_back(format);
        }
        // A line with no connection address is only an error when its port is nonzero, since a
        // rejected line needs none. The index in the message is the line's position, because
        // result.media holds exactly the lines already read.
        sdp_connection_t const* connection = sdp_media_connections(m);
        if (connection != nullptr && connection->c_address != nullptr)
            line.address = connection->c_address;
        else if (line.port != 0) {
            sdp_parser_free(parser);
            return fail("media line " + std::to_string(result.media.size()) +
                        " has no connection address");
        }
        line.ptime = ptimeOf(m->m_attributes);
        // A media-level ptime wins; otherwise the session-level value is used, which may itself be
        // 0.
        if (line.ptime == 0)
            line.ptime = sessionPtime;
        result.media.push_back(std::move(line));
    }
    sdp_parser_free(parser);
    description = std::move(result);
    return SS_SUCCESS;
}

// Builds sofia-sip structs in a local home and prints them. Returns an empty string when any
// allocation or the printer fails; the printed text is copied out before the home is freed.
std::string printSdp(const SdpDescription& description)
{
    Home home;
    auto* session = home.make<sdp_session_t>();
    auto* origin = home.make<sdp_origin_t>();
    // The zeroed time struct is the session's only timing entry.
    auto* time = home.make<sdp_time_t>();
    if (session == nullptr || origin == nullptr || time == nullptr)
        return std::string();
    // An address containing ':' is written as IPv6, otherwise IPv4. An empty address is written as
    // 0.0.0.0.
    auto connectionFor = [&home](const std::string& address) -> sdp_connection_t* {
        auto* connection = home.make<sdp_connection_t>();
        if (connection == nullptr)
            return nullptr;
        connection->c_nettype = sdp_net_in;
        connection->c_addrtype =
            address.find(':') != std::string::npos ? sdp_addr_ip6 : sdp_addr_ip4;
        connection->c_address = home.text(address.empty() ? std::string("0.0.0.0") : address);
        return connection;
    };
    origin->o_username = home.text(description.originUser.empty() ? "-" : description.originUser);
    origin->o_id = description.sessionId;
    origin->o_version = description.version;
    origin->o_address = connectionFor(description.originAddress);
    session->sdp_origin = origin;
    // An empty session name is written as "-", so the s= line is never empty.
    session->sdp_subject =
        home.text(description.sessionName.empty() ? "-" : description.sessionName);
    session->sdp_time = time;
    // The session's connection is the first used media line's address.
    std::string sessionAddress = description.originAddress;
    // Rejected lines and lines without an address are skipped. If no line qualifies, the origin
    // address is used for the session connection.
    for (const SdpMediaLine& line : description.media) {
        if (line.port != 0 && !line.address.empty()) {
            sessionAddress = line.address;
            break;
        }
    }
    session->sdp_connection = connectionFor(sessionAddress);
    // `tail` always points at the next link to fill, so media lines come out in description order.
    // The rtpmap and format lists below are built the same way.
    sdp_media_t** tail = &session->sdp_media;
    for (const SdpMediaLine& line : description.media) {
        auto* m = home.make<sdp_media_t>();
        if (m == nullptr)
            return std::string();
        m->m_session = session;
        sdp_media_type(m, home.text(line.media));
        sdp_media_transport(m, home.text(line.proto));
        m->m_port = line.port;
        m->m_mode = static_cast<unsigned>(line.direction);
        // A line gets its own c= only when it differs from the session connection.
        if (line.port != 0 && !line.address.empty() && line.address != sessionAddress)
            m->m_connections = connectionFor(line.address);
        // Used lines with RTP formats print rtpmaps. Rejected lines and lines without RTP formats
        // print their plain format names instead.
        if (line.port != 0 && !line.rtpFormats.empty()) {
            sdp_rtpmap_t** mapTail = &m->m_rtpmaps;
            for (const SdpFormat& format : line.rtpFormats) {
                auto* map = home.make<sdp_rtpmap_t>();
                if (map == nullptr)
                    return std::string();
                // Masked to the 7 bits a payload type can hold, so for example 200 is written as
                // 72.
                map->rm_pt = format.payloadType & 127u;
                map->rm_encoding = home.text(format.encoding);
                map->rm_rate = format.clockRate;
                // A channel count is written only for multichannel formats; one channel is the
                // default.
                if (format.channels > 1)
                    map->rm_params = home.text(std::to_string(format.channels));
                if (!format.fmtp.empty())
                    map->rm_fmtp = home.text(format.fmtp);
                *mapTail = map;
                mapTail = &map->rm_next;
            }
        } else {
            sdp_list_t** listTail = &m->m_format;
            for (const std::string& name : line.formats) {
                auto* item = home.make<sdp_list_t>();
                if (item == nullptr)
                    return std::string();
                item->l_text = home.text(name);
                *listTail = item;
                listTail = &item->l_next;
            }
        }
        // A ptime is written only for used lines that have one set, and it is the line's only
        // attribute.
        if (line.port != 0 && line.ptime != 0) {
            auto* ptime = home.make<sdp_attribute_t>();
            if (ptime == nullptr)
                return std::string();
            ptime->a_name = "ptime";
            ptime->a_value = home.text(std::to_string(line.ptime));
            m->m_attributes = ptime;
        }
        *tail = m;
        tail = &m->m_next;
    }
    // Every rtpmap is written, the static ones too, and every used line states its direction.
    sdp_printer_t* printer =
        sdp_print(home.home, session, nullptr, 0, sdp_f_all_rtpmaps | sdp_f_mode_always);
    std::string text;
    if (printer != nullptr && sdp_message(printer) != nullptr)
        text.assign(sdp_message(printer), sdp_message_size(printer));
    sdp_printer_free(printer);
    return text;
}

// Drops disabled entries and sorts the rest by descending priority. The stable sort keeps the
// given order among equal priorities.
std::vector<CodecInfo> offerOrder(const std::vector<CodecManager::Entry>& offered)
{
    std::vector<CodecManager::Entry> entries;
    for (const CodecManager::Entry& entry : offered) {
        if (entry.priority > CodecManager::DISABLED)
            entries.push_back(entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CodecManager::Entry& a, const CodecManager::Entry& b) {
                         return a.priority > b.priority;
                     });
    // Within a run of equal priority, PCMA takes the place of a PCMU before it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].info.encodingName != "PCMU")
            continue;
        for (std::size_t j = i + 1;
             j < entries.size() && entries[j].priority == entries[i].priority; ++j) {
            if (entries[j].info.encodingName == "PCMA") {
                std::swap(entries[i], entries[j]);
                break;
            }
        }
    }
    std::vector<CodecInfo> codecs;
    for (const CodecManager::Entry& entry : entries)
        codecs.push_back(entry.info);
    return codecs;
}

// The offer has one audio line listing every local codec with its own payload type, in
// local.codecs order, followed by telephone-event at local.telephoneEventPt.
SdpDescription buildOffer(const SdpLocal& local, MediaDirection direction)
{
    SdpDescription offer;
    offer.sessionId = local.sessionId;
    offer.version = local.version;
    offer.originAddress = local.address;
    std::vector<SdpFormat> formats;
    for (const CodecInfo& codec : local.codecs)
        formats.push_back(formatOf(codec, codec.payloadType));
    formats.push_back(eventFormat(local.telephoneEventPt));
    offer.media.push_back(audioLine(local, formats, direction));
    return offer;
}

// Answers with exactly one line per offered line, so the answer lines up with the offer. `answer`
// and `audio` are written only on success; SS_ENOTSUP means no offered audio line had a usable
// codec.
status_t answerOffer(const SdpDescription& offer, const SdpLocal& local, MediaDirection wanted,
                     SdpDescription& answer, NegotiatedAudio& audio)
{
    SdpDescription result;
    result.sessionId = local.sessionId;
    result.version = local.version;
    result.originAddress = local.address;
    NegotiatedAudio settled;
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const SdpMediaLine& line = offer.media[i];
        // Only the first usable audio line is accepted. Every line after it, any non-RTP-audio
        // line and any line with port 0 is rejected.
        if (settled.active || !line.isRtpAudio() || line.port == 0) {
            result.media.push_back(rejectedLine(line));
            continue;
        }
        const CodecInfo* chosen = nullptr;
        unsigned chosenPt = 0;
        // The offer's format order decides, not ours: the first offered format that matches any
        // local codec is chosen.
        for (const SdpFormat& format : line.rtpFormats) {
            chosen = matchCodec(format, local.codecs);
            if (chosen != nullptr) {
                chosenPt = format.payloadType;
                break;
            }
        }
        if (chosen == nullptr) {
            result.media.push_back(rejectedLine(line));
            continue;
        }
        settled.active = true;
        settled.mediaIndex = static_cast<int>(i);
        settled.codec = *chosen;
        // The answer reuses the payload type the offerer gave that codec.
        settled.codec.payloadType = chosenPt;
        settled.remoteAddress = line.address;
        settled.remotePort = line.port;
        settled.remoteHoldAddress = line.address == "0.0.0.0";
        settled.eventPt = findEventPt(line);
        settled.remoteDirection = line.direction;
        // For example, an offer of sendonly reverses to recvonly. With `wanted` sendrecv the
        // result is recvonly, and with `wanted` sendonly it is inactive.
        settled.direction = intersectDirections(wanted, reverseDirection(line.direction));
        settled.ptime = local.ptime;
        std::vector<SdpFormat> formats = {formatOf(*chosen, chosenPt)};
        // telephone-event is answered only when offered, and with the offerer's payload type.
        if (settled.eventPt >= 0)
            formats.push_back(eventFormat(static_cast<unsigned>(settled.eventPt)));
        result.media.push_back(audioLine(local, formats, settled.direction));
    }
    if (!settled.active)
        return SS_ENOTSUP;
    answer = std::move(result);
    audio = settled;
    return SS_SUCCESS;
}

// Settles on the first used RTP audio line of our offer and returns as soon as it has been
// handled. The answer must have the same number of lines, and a rejected or non-audio answer to
// that line gives SS_ENOTSUP.
status_t applyAnswer(const SdpDescription& offer, const SdpDescription& answer,
                     NegotiatedAudio& audio)
{
    if (answer.media.size() != offer.media.size())
        return SS_EINVAL;
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const SdpMediaLine& ours = offer.media[i];
        if (!ours.isRtpAudio() || ours.port == 0)
            continue;
        const SdpMediaLine& theirs = answer.media[i];
        if (!theirs.isRtpAudio() || theirs.port == 0)
            return SS_ENOTSUP;
        NegotiatedAudio settled;
        std::vector<CodecInfo> offered;
        // Our offered formats, except telephone-event, become the codec list that the answer's
        // formats are matched against.
        for (const SdpFormat& format : ours.rtpFormats) {
            if (!sameName(format.encoding, TELEPHONE_EVENT)) {
                CodecInfo codec;
                codec.encodingName = format.encoding;
                codec.rtpClockRate = format.clockRate;
                codec.channelCount = format.channels;
                codec.payloadType = format.payloadType;
                offered.push_back(codec);
            }
        }
        const CodecInfo* chosen = nullptr;
        // The answerer's format order decides, and the payload type is taken from the answer.
        for (const SdpFormat& format : theirs.rtpFormats) {
            chosen = matchCodec(format, offered);
            if (chosen != nullptr) {
                settled.codec = *chosen;
                settled.codec.payloadType = format.payloadType;
                break;
            }
        }
        if (chosen == nullptr)
            return SS_ENOTSUP;
        settled.active = true;
        settled.mediaIndex = static_cast<int>(i);
        settled.remoteAddress = theirs.address;
        settled.remotePort = theirs.port;
        settled.remoteHoldAddress = theirs.address == "0.0.0.0";
        // An event payload type is taken from the answer only if we offered one. Otherwise
        // settled.eventPt keeps its default.
        if (findEventPt(ours) >= 0)
            settled.eventPt = findEventPt(theirs);
        settled.remoteDirection = theirs.direction;
        settled.direction = intersectDirections(ours.direction, reverseDirection(theirs.direction));
        // Falls back to 20 ms when our offer set no ptime.
        settled.ptime = ours.ptime != 0 ? ours.ptime : 20;
        audio = settled;
        return SS_SUCCESS;
    }
    return SS_EINVAL; // our offer had no audio line
}

const char* mediaStatusName(MediaStatus status)
{
    switch (status) {
    case MediaStatus::None:
        return "none";
    case MediaStatus::Active:
        return "active";
    case MediaStatus::LocalHold:
        return "local hold";
    case MediaStatus::RemoteHold:
        return "remote hold";
    case MediaStatus::Inactive:
        return "inactive";
    }
    return "?";
}

// Local hold overrides the negotiated direction. Sendrecv and sendonly both count as active,
// recvonly as remote hold, and no settled audio line as None.
MediaStatus mediaStatus(const NegotiatedAudio& audio, bool localHold)
{
    if (!audio.active)
        return MediaStatus::None;
    if (localHold)
        return MediaStatus::LocalHold;
    switch (audio.direction) {
    case MediaDirection::SendRecv:
    case MediaDirection::SendOnly:
        return MediaStatus::Active;
    case MediaDirection::RecvOnly:
        return MediaStatus::RemoteHold;
    case MediaDirection::Inactive:
        return MediaStatus::Inactive;
    }
    // Reached only for direction values outside the four named ones.
    return MediaStatus::None;
}

} // namespace sipstack
