#pragma once
// Status numbers of the stack layer. The media library compares some of them by value
// (a missing file, the three WAVE errors, the URI errors), so the numbers are fixed:
// 0 is success; general errors from 70000, SIP errors from 171000, media errors from
// 220000, operating-system errors are 120000 + errno.

#include <string>

namespace sipstack {

using status_t = int;

constexpr status_t SS_SUCCESS = 0;

// General
constexpr status_t SS_EUNKNOWN = 70001;
constexpr status_t SS_EPENDING = 70002;
constexpr status_t SS_EINVAL = 70004;
constexpr status_t SS_ENOTFOUND = 70006;
constexpr status_t SS_ENOMEM = 70007;
constexpr status_t SS_EBUG = 70008;
constexpr status_t SS_ETIMEDOUT = 70009;
constexpr status_t SS_ETOOMANY = 70010;
constexpr status_t SS_EBUSY = 70011;
constexpr status_t SS_ENOTSUP = 70012;
constexpr status_t SS_EINVALIDOP = 70013;
constexpr status_t SS_ECANCELLED = 70014;
constexpr status_t SS_EEXISTS = 70015;
constexpr status_t SS_EEOF = 70016;

// Operating-system errors: SS_ERRNO_START_SYS + errno.
constexpr status_t SS_ERRNO_START_SYS = 120000;

// SIP
constexpr status_t SS_SIP_EINVALIDURI = 171039;
constexpr status_t SS_SIP_EINVALIDSCHEME = 171040;
constexpr status_t SS_SIP_EMISSINGREQURI = 171041;
constexpr status_t SS_SIP_EINVALIDREQURI = 171042;
constexpr status_t SS_SIP_EURITOOLONG = 171043;

// Media
constexpr status_t SS_MEDIA_ENOTVALIDWAVE = 220180;
constexpr status_t SS_MEDIA_EWAVEUNSUPP = 220181;
constexpr status_t SS_MEDIA_EWAVETOOSHORT = 220182;

inline status_t statusFromErrno(int err)
{
    return err == 0 ? SS_SUCCESS : SS_ERRNO_START_SYS + err;
}

// A short text for a status, for log lines.
std::string statusText(status_t status);

} // namespace sipstack
