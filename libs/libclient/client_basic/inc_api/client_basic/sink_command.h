#pragma once
// The command that a command interface queues: it calls one member of the sink with copies of
// the arguments. Command and reference count are made in one allocation.
//
// The member pointer keeps the class that declares the member, which for a sink joined from
// parts is one of its bases: the worker's call converts the sink to that base, as any call of
// an inherited member does. (Converting the pointer to a member of the joined sink instead
// would be valid too, but GCC's vptr sanitizer reports such calls into a base at a non-zero
// offset as calls on a wrong type.)

#include <execution/command.h>
#include <execution/generic_command.h>

#include <memory>

namespace morl2_client {
namespace bsc {

template <typename Sink, typename Member>
std::shared_ptr<execution::Command<Sink>> makeSinkCommand(Member member)
{
    return std::make_shared<execution::GenericCommandNgWithWithZeroParameters2<Sink, Member>>(
        member);
}

template <typename Sink, typename Member, typename P1>
std::shared_ptr<execution::Command<Sink>> makeSinkCommand(Member member, const P1& p1)
{
    return std::make_shared<execution::GenericCommandNgWithWithOneParameter2<Sink, P1, Member>>(
        p1, member);
}

template <typename Sink, typename Member, typename P1, typename P2>
std::shared_ptr<execution::Command<Sink>> makeSinkCommand(Member member, const P1& p1, const P2& p2)
{
    return std::make_shared<
        execution::GenericCommandNgWithWithTwoParameters2<Sink, P1, P2, Member>>(p1, p2, member);
}

template <typename Sink, typename Member, typename P1, typename P2, typename P3>
std::shared_ptr<execution::Command<Sink>> makeSinkCommand(Member member, const P1& p1, const P2& p2,
                                                          const P3& p3)
{
    return std::make_shared<
        execution::GenericCommandNgWithWithThreeParameters2<Sink, P1, P2, P3, Member>>(p1, p2, p3,
                                                                                       member);
}

template <typename Sink, typename Member, typename P1, typename P2, typename P3, typename P4,
          typename P5, typename P6>
std::shared_ptr<execution::Command<Sink>> makeSinkCommand(Member member, const P1& p1, const P2& p2,
                                                          const P3& p3, const P4& p4, const P5& p5,
                                                          const P6& p6)
{
    return std::make_shared<
        execution::GenericCommandNgWithWithSixParameters2<Sink, P1, P2, P3, P4, P5, P6, Member>>(
        p1, p2, p3, p4, p5, p6, member);
}

} // namespace bsc
} // namespace morl2_client
