// The server-state record read from payloads as the broker delivers them.

#include <rest_data_types/server_state.h>

#include <dto/json/dto_json_utils.h>

#include <gtest/gtest.h>

TEST(ServerState, ReadsTheStateOrRefusesThePayload)
{
    struct Row
    {
        const char* payload;
        bool read;
        const char* state;
    };
    // The payload must be a JSON object whose "state" is a string. Extra members such as "since"
    // are ignored, while a missing or numeric state, bare text or an empty payload make fromJson
    // return false.
    const Row rows[] = {
        {R"({"state":"ONLINE"})", true, "ONLINE"},
        {R"({"state":"UPDATING","since":12})", true, "UPDATING"},
        {R"({})", false, ""},
        {R"({"state":5})", false, ""},
        {R"(ONLINE)", false, ""},
        {"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload);
        system_rest::system::ServerState state;
        EXPECT_EQ(dto::json::fromJson(row.payload, state), row.read);
        // state is dereferenced only after a successful read.
        if (row.read)
            EXPECT_EQ(state.state->value(), row.state);
    }
}
