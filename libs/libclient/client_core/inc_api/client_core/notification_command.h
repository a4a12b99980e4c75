#pragma once
// Packs one notification into a command and pushes it: the command binds the sink
// interface's operation (a member pointer of the sink interface, reached on the queue's sink
// type through its base) and copies of the arguments, in one allocation. Used by the
// notification interfaces of the client's parts.

#include <client_basic/notification_queue.h>

#include <execution/generic_command.h>

#include <memory>

namespace morl2_client {
namespace core {
namespace detail {

// The command class of the family for a sink operation, by its number of parameters.
template <typename Sink, typename Method>
struct NotificationCommandOf;
template <typename Sink, typename I>
struct NotificationCommandOf<Sink, void (I::*)()>
{
    using type = execution::GenericCommandNgWithWithZeroParameters2<Sink, void (I::*)()>;
};
template <typename Sink, typename I, typename P1>
struct NotificationCommandOf<Sink, void (I::*)(P1)>
{
    using type = execution::GenericCommandNgWithWithOneParameter2<Sink, P1, void (I::*)(P1)>;
};
template <typename Sink, typename I, typename P1, typename P2>
struct NotificationCommandOf<Sink, void (I::*)(P1, P2)>
{
    using type =
        execution::GenericCommandNgWithWithTwoParameters2<Sink, P1, P2, void (I::*)(P1, P2)>;
};
template <typename Sink, typename I, typename P1, typename P2, typename P3>
struct NotificationCommandOf<Sink, void (I::*)(P1, P2, P3)>
{
    using type = execution::GenericCommandNgWithWithThreeParameters2<Sink, P1, P2, P3,
                                                                     void (I::*)(P1, P2, P3)>;
};
template <typename Sink, typename I, typename P1, typename P2, typename P3, typename P4>
struct NotificationCommandOf<Sink, void (I::*)(P1, P2, P3, P4)>
{
    using type = execution::GenericCommandNgWithWithFourParameters2<Sink, P1, P2, P3, P4,
                                                                    void (I::*)(P1, P2, P3, P4)>;
};
template <typename Sink, typename I, typename P1, typename P2, typename P3, typename P4,
          typename P5, typename P6, typename P7>
struct NotificationCommandOf<Sink, void (I::*)(P1, P2, P3, P4, P5, P6, P7)>
{
    using type = execution::GenericCommandNgWithWithSevenParameters2<
        Sink, P1, P2, P3, P4, P5, P6, P7, void (I::*)(P1, P2, P3, P4, P5, P6, P7)>;
};

} // namespace detail

template <typename Sink, typename Method, typename... Args>
void enqueueNotification(bsc::INotificationEnqueuer<Sink>& enqueuer, Method method,
                         const Args&... args)
{
    enqueuer.push(std::make_shared<typename detail::NotificationCommandOf<Sink, Method>::type>(
        args..., method));
}

} // namespace core
} // namespace morl2_client
