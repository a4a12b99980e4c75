/*
 * Guards the state with one mutex for reads and writes alike, and sends a repeated state to the
 * check reporter.
 */
#include <client_basic/stateful.h>

#include <basic/sprintf.h>

#include <boost/thread/lock_guard.hpp>

namespace morl2_client {
namespace bsc {

State Stateful::getState() const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    return state_;
}

void Stateful::setState(State state)
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    // The comparison is made under the lock, so no other setter can change state_ between this
    // check and the assignment.
    if (state == state_) {
        basic::checkFailed(false, basic::CHECK, __FILE__, __LINE__, "[state!=state_]",
                           std::string("Setting the same state that is already active?"));
    }
    state_ = state;
}

} // namespace bsc
} // namespace morl2_client
