#pragma once
// The media library's error cell. Every object of the library has a cell of its own; setting
// an error also stores the code in one process-wide word, which `CErrors::getLastError`
// answers and clears. A code stays there until the next error or the next read.

#include <cstdint>
#include <memory>

namespace nukMedia {

enum ErrorCode : std::int32_t {
    ERROR_NONE = 0,
    ERROR_SYSTEM_ALREADY_INITIALISED = 1001,
    ERROR_SYSTEM_SIP_STACK = 1002,
    ERROR_SYSTEM_INVALID_DEVICE_MODE = 1004,
    ERROR_SYSTEM_NO_AUDIO_DEVICE = 1005,
    ERROR_SYSTEM_SIP_TRANSPORT = 1006,
    ERROR_SYSTEM_SIP_POOL = 1007,
    ERROR_SYSTEM_CODEC_MANAGER = 1008,
    ERROR_SYSTEM_VIDEO = 1009,
    ERROR_SYSTEM_NULL_DEVICE = 1010,
    ERROR_SYSTEM_TIMER = 1011,
    ERROR_PLAYER_CREATE = 2000,
    ERROR_PLAYER_NO_FILE = 2001,
    ERROR_PLAYER_INVALID_FILE = 2002,
    ERROR_ACCOUNT_UNREGISTER = 5001,
    ERROR_ACCOUNT_INVALID = 5002,
    ERROR_ACCOUNT_ALREADY_REGISTERED = 5003,
    ERROR_ACCOUNT_TOO_MANY = 5004,
    ERROR_ACCOUNT_REGISTRATION_FAILED = 5006,
    ERROR_ACCOUNT_REGISTRATION_TIMEOUT = 5007,
    ERROR_ACCOUNT_PRESENCE_TEXT = 5008,
    ERROR_CALL_OPERATION = 6001,
    ERROR_CALL_HANGUP = 6002,
    ERROR_CALL_STREAM_OBJECT = 6003,
    ERROR_CALL_PORT = 6004,
    ERROR_CALL_INVALID_URI = 6005,
    ERROR_CALL_NOT_FOUND = 6006, // the call of the handle has gone
    ERROR_STREAM_LOCAL_ADDRESS = 7001,
    ERROR_STREAM_REMOTE_ADDRESS = 7002,
    ERROR_STREAM_LOCAL_PORT = 7003,
    ERROR_STREAM_REMOTE_PORT = 7004,
    ERROR_STREAM_AUDIO = 7005,
    ERROR_STREAM_VIDEO = 7006,
    ERROR_STREAM_CLASS = 7007,
    ERROR_STREAM_WRONG_PORT_KIND = 7008,
};

class CErrors
{
public:
    CErrors();
    CErrors(const CErrors& other);
    CErrors& operator=(const CErrors& other);
    virtual ~CErrors();

    // Answers the process-wide last error and sets it to 0.
    static std::int32_t getLastError();

    // The object's own last error (0 when none was set).
    std::int32_t getError() const { return *cell_; }
    // Stores the code in the object's cell and the process-wide word; answers the code.
    std::int32_t setError(std::int32_t code);
    // Stores a code in the process-wide word only (for a failure without an object, such as
    // a `create` that answers null); answers the code.
    static std::int32_t setLastError(std::int32_t code);

private:
    std::unique_ptr<std::int32_t> cell_;
};

} // namespace nukMedia
