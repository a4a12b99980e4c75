/*
 * Keeps error codes at two levels. Each CErrors object has its own heap cell, copied by value on
 * copy and assignment. One process-wide atomic holds the most recent code that any object or
 * caller set.
 */
#include <nukmedia/errors.h>

#include <atomic>

namespace nukMedia {
namespace {

std::atomic<std::int32_t> g_lastError{0};

} // namespace

CErrors::CErrors()
    : cell_(std::make_unique<std::int32_t>(0))
{
}

CErrors::CErrors(const CErrors& other)
    : cell_(std::make_unique<std::int32_t>(*other.cell_))
{
}

CErrors& CErrors::operator=(const CErrors& other)
{
    *cell_ = *other.cell_;
    return *this;
}

CErrors::~CErrors() = default;

std::int32_t CErrors::getLastError()
{
    // Reading clears it: a second call straight after gives 0.
    return g_lastError.exchange(0);
}

std::int32_t CErrors::setError(std::int32_t code)
{
    *cell_ = code;
    g_lastError.store(code);
    return code;
}

std::int32_t CErrors::setLastError(std::int32_t code)
{
    g_lastError.store(code);
    return code;
}

} // namespace nukMedia
