/*
 * Keeps one process-wide set of the addresses of requestors between construction and destruction,
 * guarded by s_mutex, so isAlive can check a queued pointer from any thread.
 */
#include "image_requestor.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex s_mutex;
std::unordered_set<const CImageRequestor*>& live()
{
    static std::unordered_set<const CImageRequestor*> requestors;
    return requestors;
}

} // namespace

CImageRequestor::CImageRequestor(QObject* parent)
    : QObject(parent)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    live().insert(this);
}

CImageRequestor::~CImageRequestor()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    live().erase(this);
}

bool CImageRequestor::isAlive(const CImageRequestor* requestor)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return live().count(requestor) != 0;
}
