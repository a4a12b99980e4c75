/*
 * Replaces the login manager's state machine with FakeMachine, so a test drives TestLoginManager
 * and then reads from the shared MachineLog which machine calls were made, and in what order. Each
 * call appends a text line under the log's mutex and wakes every waiter, so a test thread can
 * block in waitForCall until a line appears. rpcRelogin is the one call that blocks: it takes
 * answers queued by answerRelogin, oldest first, so a test must queue one or the calling thread
 * stays inside rpcRelogin.
 */
#pragma once
// Test support: the login manager on a login machine that records what it is told, one
// line per call ("logout 10": stop automatic login, not silent), shared with the test
// beyond the machine's life.

#include <client_core/i_login_state_machine.h>
#include <client_core/login_manager.h>

#include <event_bus_testing/recording_consumer.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace client_core_test {

using Calls = std::vector<std::string>;

// What the machine was told.
struct MachineLog
{
    std::mutex mutex;
    std::condition_variable changed;
    Calls calls;
    // rpcRelogin answers from here; without an entry it waits until one is pushed.
    std::vector<bool> reloginAnswers;

    // Notifies after the lock is released, so woken threads can take the mutex at once;
    // waitForCall and rpcRelogin both wait on this one condition variable.
    void add(std::string call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(call));
        }
        changed.notify_all();
    }
    // Returns a copy made under the lock, so the test can inspect it while the machine keeps
    // appending.
    Calls snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // True once this exact line is in the log, false if it has not appeared within DEFAULT_WAIT; a
    // matching line recorded earlier also counts, so a repeated call cannot be told apart from the
    // first.
    bool waitForCall(const std::string& call)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, event_bus_testing::DEFAULT_WAIT, [&] {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }
    void answerRelogin(bool answer)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reloginAnswers.push_back(answer);
        }
        changed.notify_all();
    }
};

class FakeMachine : public morl2_client::core::ILoginStateMachine
{
public:
    explicit FakeMachine(std::shared_ptr<MachineLog> log)
        : log_(std::move(log))
    {}
    void stop() override { log_->add("stop"); }
    bool activate() override { return note("activate"); }
    bool setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin) override
    {
        // Example: server s, user u, password p, hashed, not ignoring account in use, with
        // automatic login, gives "setLoginData s u p 101".
        return note("setLoginData " + server + " " + userName + " " + password + " "
                    + flags({passwordHashed, ignoreAccountInUse, autoLogin}));
    }
    bool login() override { return note("login"); }
    bool cancelLogin() override { return note("cancelLogin"); }
    bool logout(bool stopAutoLogin, bool silent) override
    {
        return note("logout " + flags({stopAutoLogin, silent}));
    }
    bool rpcRelogin() override
    {
        log_->add("rpcRelogin");
        // The call is recorded before the wait, so a test can waitForCall("rpcRelogin") and then
        // answer it; this wait has no time limit.
        std::unique_lock<std::mutex> lock(log_->mutex);
        log_->changed.wait(lock, [&] { return !log_->reloginAnswers.empty(); });
        const bool answer = log_->reloginAnswers.front();
        log_->reloginAnswers.erase(log_->reloginAnswers.begin());
        return answer;
    }
    bool mqttRelogin() override { return note("mqttRelogin"); }
    bool sipRegistered() override { return note("sipRegistered"); }
    bool sipRegisterFailed() override { return note("sipRegisterFailed"); }
    bool sipUnregistered() override { return note("sipUnregistered"); }

private:
    // One digit per flag in argument order, true as 1: {true, false} gives "10".
    static std::string flags(std::initializer_list<bool> values)
    {
        std::string text;
        for (bool v : values)
            text += v ? '1' : '0';
        return text;
    }
    // Every call except stop and rpcRelogin reports success.
    bool note(std::string call)
    {
        log_->add(std::move(call));
        return true;
    }
    std::shared_ptr<MachineLog> log_;
};

class TestLoginManager : public morl2_client::core::LoginManager
{
public:
    explicit TestLoginManager(std::shared_ptr<MachineLog> log)
        : morl2_client::core::LoginManager(2, "Desktop", "1.2.3", 8080, 1883, L"", false, 42)
        , log_(std::move(log))
    {}

protected:
    // Each machine the manager creates writes to the same log, so a replaced machine's calls stay
    // in it; the collaborators, timings and numbers passed in are ignored.
    std::unique_ptr<morl2_client::core::ILoginStateMachine>
    createStateMachine(const Collaborators&, int, std::uint64_t,
                       const morl2_client::core::LoginTimings&) override
    {
        return std::make_unique<FakeMachine>(log_);
    }

private:
    std::shared_ptr<MachineLog> log_;
};

} // namespace client_core_test
