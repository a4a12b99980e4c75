/*
 * Maps a status code to English text. Codes the stack defines get fixed messages. Codes in a band
 * above SS_ERRNO_START_SYS are read as an offset system errno and described by strerror. Anything
 * else becomes "Unknown error" followed by the number.
 */
#include <sipstack/stack_status.h>

#include <cstring>

namespace sipstack {

std::string statusText(status_t status)
{
    switch (status) {
    case SS_SUCCESS:
        return "Success";
    case SS_EUNKNOWN:
        return "Unknown error";
    case SS_EPENDING:
        return "Pending operation";
    case SS_EINVAL:
        return "Invalid argument";
    case SS_ENOTFOUND:
        return "Not found";
    case SS_ENOMEM:
        return "Not enough memory";
    case SS_EBUG:
        return "Bug detected";
    case SS_ETIMEDOUT:
        return "Operation timed out";
    case SS_ETOOMANY:
        return "Too many objects";
    case SS_EBUSY:
        return "Object is busy";
    case SS_ENOTSUP:
        return "Option not supported";
    case SS_EINVALIDOP:
        return "Invalid operation";
    case SS_ECANCELLED:
        return "Operation cancelled";
    case SS_EEXISTS:
        return "Object already exists";
    case SS_EEOF:
        return "End of file";
    case SS_SIP_EINVALIDURI:
        return "Invalid URI";
    case SS_SIP_EINVALIDSCHEME:
        return "Invalid URI scheme";
    case SS_SIP_EMISSINGREQURI:
        return "Missing Request-URI";
    case SS_SIP_EINVALIDREQURI:
        return "Invalid Request URI";
    case SS_SIP_EURITOOLONG:
        return "URI is too long";
    case SS_MEDIA_ENOTVALIDWAVE:
        return "Invalid WAVE file";
    case SS_MEDIA_EWAVEUNSUPP:
        return "Unsupported WAVE file format";
    case SS_MEDIA_EWAVETOOSHORT:
        return "WAVE file too short";
    default:
        break;
    }
    // Both bounds are exclusive, so SS_ERRNO_START_SYS itself and offsets of 10000 or more fall
    // through to the generic text. An offset of n inside the band gives strerror(n), which is
    // copied into the returned string.
    if (status > SS_ERRNO_START_SYS && status < SS_ERRNO_START_SYS + 10000)
        return std::strerror(status - SS_ERRNO_START_SYS);
    return "Unknown error " + std::to_string(status);
}

} // namespace sipstack
