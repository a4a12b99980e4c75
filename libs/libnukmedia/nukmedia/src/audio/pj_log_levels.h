#pragma once
// The stack log levels the audio layer writes at (0 fatal .. 6 very detailed, see stackLog).

namespace nukMedia {

constexpr int LOG_ERROR = 1;
constexpr int LOG_WARN = 2;
constexpr int LOG_INFO = 3;
constexpr int LOG_DEBUG = 4;
constexpr int LOG_TRACE = 5;

} // namespace nukMedia
