#pragma once
// The families that bind a method call to a Command.
//
// - GenericCommandNgWithWith...Parameter(s)<Interface, P1..., &Interface::method>: the
//   method is fixed in the type; constructed with the arguments.
// - GenericCommandNgWithWith...Parameter(s)2<Sink, P1..., MethodPointerType>: the method is
//   given at run time; constructed with the arguments followed by the member-function
//   pointer. There is no five-parameter member.
// - GenericCommandWithBaseClass<Base, Impl, P...>: the call is a function object taking the
//   implementation and the arguments; constructed with the function followed by the
//   arguments.
//
// Argument storage. In both GenericCommandNg families a parameter declared as a value or as
// a reference to const is copied at construction, so the caller may change or destroy its
// object right after enqueueing; a reference to non-const stays a reference to the caller's
// object (a result variable: wait for the command before reading or releasing it). In
// GenericCommandWithBaseClass every reference parameter, const or not, stays a reference and
// only values are copied: such commands are waited for before the arguments go.

#include <execution/command.h>

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace execution {

namespace detail {

template <typename P>
constexpr bool isMutableReference =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

// GenericCommandNg storage and constructor parameter of one declared parameter P.
template <typename P>
using NgStored = std::conditional_t<isMutableReference<P>, P, std::decay_t<P>>;
template <typename P>
using NgIn = std::conditional_t<isMutableReference<P>, P, const std::decay_t<P>&>;

// GenericCommandWithBaseClass storage and constructor parameter of one declared parameter P.
template <typename P>
using RefStored = std::conditional_t<std::is_reference_v<P>, P, std::decay_t<P>>;
template <typename P>
using RefIn = std::conditional_t<std::is_reference_v<P>, P, const std::decay_t<P>&>;

template <typename Interface, typename MethodType, MethodType Method, typename... Params>
class FixedMethodCommand : public Command<Interface>
{
public:
    explicit FixedMethodCommand(NgIn<Params>... args)
        : args_(args...)
    {
    }

protected:
    void doExecute(Interface& sink) override
    {
        std::apply([&sink](auto&... args) { (sink.*Method)(args...); }, args_);
    }

private:
    std::tuple<NgStored<Params>...> args_;
};

template <typename Sink, typename Method, typename... Params>
class MemberPointerCommand : public Command<Sink>
{
public:
    explicit MemberPointerCommand(NgIn<Params>... args, Method method)
        : args_(args...)
        , method_(method)
    {
    }

protected:
    void doExecute(Sink& sink) override
    {
        std::apply([this, &sink](auto&... args) { (sink.*method_)(args...); }, args_);
    }

private:
    std::tuple<NgStored<Params>...> args_;
    Method method_;
};

} // namespace detail

// ---- the method fixed in the type -------------------------------------------------------

template <typename I, void (I::*M)()>
using GenericCommandNgWithWithZeroParameters = detail::FixedMethodCommand<I, void (I::*)(), M>;

template <typename I, typename P1, void (I::*M)(P1)>
using GenericCommandNgWithWithOneParameter = detail::FixedMethodCommand<I, void (I::*)(P1), M, P1>;

template <typename I, typename P1, typename P2, void (I::*M)(P1, P2)>
using GenericCommandNgWithWithTwoParameters =
    detail::FixedMethodCommand<I, void (I::*)(P1, P2), M, P1, P2>;

template <typename I, typename P1, typename P2, typename P3, void (I::*M)(P1, P2, P3)>
using GenericCommandNgWithWithThreeParameters =
    detail::FixedMethodCommand<I, void (I::*)(P1, P2, P3), M, P1, P2, P3>;

template <typename I, typename P1, typename P2, typename P3, typename P4,
          void (I::*M)(P1, P2, P3, P4)>
using GenericCommandNgWithWithFourParameters =
    detail::FixedMethodCommand<I, void (I::*)(P1, P2, P3, P4), M, P1, P2, P3, P4>;

template <typename I, typename P1, typename P2, typename P3, typename P4, typename P5,
          void (I::*M)(P1, P2, P3, P4, P5)>
using GenericCommandNgWithWithFiveParameters =
    detail::FixedMethodCommand<I, void (I::*)(P1, P2, P3, P4, P5), M, P1, P2, P3, P4, P5>;

template <typename I, typename P1, typename P2, typename P3, typename P4, typename P5, typename P6,
          void (I::*M)(P1, P2, P3, P4, P5, P6)>
using GenericCommandNgWithWithSixParameters =
    detail::FixedMethodCommand<I, void (I::*)(P1, P2, P3, P4, P5, P6), M, P1, P2, P3, P4, P5, P6>;

// ---- the method given as a member-function pointer --------------------------------------

template <typename Sink, typename Method>
using GenericCommandNgWithWithZeroParameters2 = detail::MemberPointerCommand<Sink, Method>;

template <typename Sink, typename P1, typename Method>
using GenericCommandNgWithWithOneParameter2 = detail::MemberPointerCommand<Sink, Method, P1>;

template <typename Sink, typename P1, typename P2, typename Method>
using GenericCommandNgWithWithTwoParameters2 = detail::MemberPointerCommand<Sink, Method, P1, P2>;

template <typename Sink, typename P1, typename P2, typename P3, typename Method>
using GenericCommandNgWithWithThreeParameters2 =
    detail::MemberPointerCommand<Sink, Method, P1, P2, P3>;

template <typename Sink, typename P1, typename P2, typename P3, typename P4, typename Method>
using GenericCommandNgWithWithFourParameters2 =
    detail::MemberPointerCommand<Sink, Method, P1, P2, P3, P4>;

template <typename Sink, typename P1, typename P2, typename P3, typename P4, typename P5,
          typename P6, typename Method>
using GenericCommandNgWithWithSixParameters2 =
    detail::MemberPointerCommand<Sink, Method, P1, P2, P3, P4, P5, P6>;

template <typename Sink, typename P1, typename P2, typename P3, typename P4, typename P5,
          typename P6, typename P7, typename Method>
using GenericCommandNgWithWithSevenParameters2 =
    detail::MemberPointerCommand<Sink, Method, P1, P2, P3, P4, P5, P6, P7>;

// ---- the call given as a function object ------------------------------------------------

template <typename Base, typename Impl, typename... Params>
class GenericCommandWithBaseClass : public Base
{
public:
    using Function = std::function<void(Impl&, Params...)>;

    explicit GenericCommandWithBaseClass(Function function, detail::RefIn<Params>... args)
        : function_(std::move(function))
        , args_(args...)
    {
    }

protected:
    void doExecute(Impl& sink) override
    {
        std::apply([this, &sink](auto&... args) { function_(sink, args...); }, args_);
    }

private:
    Function function_;
    std::tuple<detail::RefStored<Params>...> args_;
};

} // namespace execution
