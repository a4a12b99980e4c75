/*
 * Checks the gui_base enumeration types and records. The enumeration test drives each type through
 * a TypeTexts row: a value's index in texts must give that text and, where fromText is set, read
 * back to that index. Values past the table and near-miss texts must then fail in the type's own
 * way. ClientAudioMode is built from a 64-bit value and has no reader, and its out-of-range values
 * end the process, which a death test checks. A last test shows that record equality looks at each
 * field.
 */
#include <client_gui_base/gui_base_types.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace morl2_client::gui_base;

struct TypeTexts
{
    const char* type;
    std::vector<std::string> texts;
    // Wrapped in std::function so that types with different constructors share one row type.
    std::function<std::string(std::uint32_t)> toText;
    // Empty where the type reads no text back.
    std::function<std::uint32_t(const std::string&)> fromText;
};

// Builds the type from the raw index and reads its text. An index past the table is not refused
// here; it yields the failure text.
template <typename E>
std::string textOf(std::uint32_t value)
{
    return E(value).toString();
}
template <typename E>
std::uint32_t valueOf(const std::string& text)
{
    return E::fromString(text);
}
// ClientAudioMode takes a signed 64-bit value, so textOf<> does not fit it.
std::string clientAudioModeText(std::uint32_t value)
{
    return ClientAudioMode(static_cast<std::int64_t>(value)).toString();
}

std::string lowerCase(std::string text)
{
    // Cast through unsigned char because std::tolower on a negative char value is undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text <-> value over every table; a text that differs only in case, a part of a text or a
// text with a blank throws the type's exception naming the text and the type; a value just
// past each table reads "_ENUM_MACRO_FAILURE_".
TEST(GuiBaseTypesTest, EnumerationTexts)
{
    const std::vector<TypeTexts> types = {
        {"AudioType",
         {"KVO_VOICE", "KVO_RINGTONE", "KVO_MICROPHONE", "KVO_VOICE_EARPHONE",
          "KVO_RINGTONE_EARPHONE"},
         textOf<AudioType>,
         valueOf<AudioType>},
        {"AudioMode", {"WALL", "TABLE"}, textOf<AudioMode>, valueOf<AudioMode>},
        {"ClientAudioMode",
         {"AM_AUDIO_ON", "AM_INPUT_ONLY", "AM_OUTPUT_ONLY", "AM_NO_AUDIO"},
         clientAudioModeText,
         nullptr},
        {"SetAudioVolumeResult",
         {"KVO_OK", "KVO_VOLUME_OUT_OF_RANGE", "KVO_INTERNAL_ERROR"},
         textOf<SetAudioVolumeResult>,
         nullptr},
    };
    for (const auto& type : types) {
        SCOPED_TRACE(type.type);
        // value serves both as the enumerator and as the index into texts, so each table must list
        // its texts in enumerator order from zero.
        for (std::uint32_t value = 0; value < type.texts.size(); ++value) {
            EXPECT_EQ(type.toText(value), type.texts[value]) << value;
            if (type.fromText)
                EXPECT_EQ(type.fromText(type.texts[value]), value);
        }
        // Skipped for ClientAudioMode, whose constructor ends the process for such values.
        if (type.type != std::string("ClientAudioMode")) {
            const auto outside = static_cast<std::uint32_t>(type.texts.size());
            // For AudioMode, with two texts, this tries 2, 3 and 0xffffffff.
            for (std::uint32_t value : {outside, outside + 1, 0xffffffffu})
                EXPECT_EQ(type.toText(value), "_ENUM_MACRO_FAILURE_") << value;
        }
        if (!type.fromText)
            continue;
        const std::string& first = type.texts.front();
        // For AudioType the near misses are "kvo_voice", "KVO_VOIC", "KVO_VOICE " with a trailing
        // blank, the empty text and KVO_OK, a text of another type.
        for (const std::string& bad : {lowerCase(first), first.substr(0, first.size() - 1),
                                       first + " ", std::string(), std::string("KVO_OK")}) {
            try {
                type.fromText(bad);
                // Reached only when no exception was thrown.
                ADD_FAILURE() << "'" << bad << "' was read";
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(),
                          "'" + bad + "' is not a valid representation for '" + type.type + "'!");
            }
        }
    }
    // The exceptions are the types' own.
    EXPECT_THROW(AudioType::fromString("kvo_voice"), AudioType::Exception);
    EXPECT_THROW(AudioMode::fromString("wall"), AudioMode::Exception);
    // AudioType has five texts, so 5 is the first value past them.
    EXPECT_EQ(AudioType(5).toString(), "_ENUM_MACRO_FAILURE_");
}

TEST(GuiBaseTypesDeathTest, ClientAudioModeOutsideItsValuesEndsTheProcess)
{
    // Values 0 to 3 give the four modes, in the order of the texts in the table above.
    for (std::int64_t value = 0; value <= 3; ++value)
        EXPECT_EQ(ClientAudioMode(value), static_cast<ClientAudioMode::Value>(value));
    // Tries the value just past the last mode, a negative value, and 2^32, which would read as 0
    // if cut to 32 bits.
    for (std::int64_t value : {std::int64_t{4}, std::int64_t{-1}, std::int64_t{1} << 32}) {
        SCOPED_TRACE(value);
        EXPECT_DEATH(
            {
                log_testing::reportToStderr();
                ClientAudioMode mode(value);
                (void)mode;
            },
            "check failed \\('" + std::to_string(value) +
                "' is not a valid representation for 'ClientAudioMode'!\\) "
                "\\[ClientAudioMode::isValidRepresentation\\(_parm\\)\\]");
    }
}

TEST(GuiBaseTypesTest, RecordsCompareEveryField)
{
    // Each comparison below changes one field at a time, so each EXPECT_NE covers one field of the
    // equality.
    const IpCamera camera{7, "Garden", "rtsp://10.0.0.9/stream"};
    EXPECT_EQ(camera, (IpCamera{7, "Garden", "rtsp://10.0.0.9/stream"}));
    EXPECT_NE(camera, (IpCamera{8, "Garden", "rtsp://10.0.0.9/stream"}));
    EXPECT_NE(camera, (IpCamera{7, "Gate", "rtsp://10.0.0.9/stream"}));
    EXPECT_NE(camera, (IpCamera{7, "Garden", "rtsp://10.0.0.9/other"}));

    // Default-constructed: empty target extension and disabled. Each EXPECT_NE then changes one of
    // the two fields.
    const CallForwardingSettings forwarding;
    EXPECT_TRUE(forwarding.targetExtension.empty());
    EXPECT_FALSE(forwarding.enabled);
    EXPECT_NE(forwarding, (CallForwardingSettings{"**12", false}));
    EXPECT_NE(forwarding, (CallForwardingSettings{"", true}));
    EXPECT_FALSE(DndSettings{}.enabled);
    EXPECT_NE(DndSettings{}, DndSettings{true});
}

} // namespace
