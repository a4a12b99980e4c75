#pragma once
// What the media-library tests share: a logger that keeps its lines, and a system fixture
// on a free loopback port with the null port as master device.

#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>

#include "event_log.h"
#include "sip_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace nuktest {

class TestLogger : public nukMedia::CLoggerInterface
{
public:
    void log(int level, const char* format, va_list args) override
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.emplace_back(level, buffer);
        if (std::getenv("NUKMEDIA_TEST_LOG") != nullptr)
            std::fprintf(stderr, "[%d] %s\n", level, buffer);
    }
    // Whether a line of that level contains the text.
    bool has(int level, const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& line : lines_) {
            if (line.first == level && line.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    bool hasText(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& line : lines_) {
            if (line.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

inline nukMedia::CSystemSettings loopbackSettings(int sipPort)
{
    nukMedia::CSystemSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    settings.sip.sipPort = sipPort;
    settings.audio.masterDeviceName = "USE_NULL_PORT";
    settings.stackLogLevel = 2;
    return settings;
}

class SystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nukMedia::CErrors::getLastError();
        port_ = testpeer::freeUdpPort();
    }
    void TearDown() override
    {
        nukMedia::CSystem::destroy(system_);
        system_ = nullptr;
    }
    void startSystem(nukMedia::CSystemSettings settings)
    {
        system_ = nukMedia::CSystem::create(settings, &logger_);
        ASSERT_NE(system_, nullptr) << nukMedia::CErrors::getLastError();
    }
    // On a port that another process took since it was picked, tries a fresh one.
    void startSystem()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            system_ = nukMedia::CSystem::create(loopbackSettings(port_), &logger_);
            if (system_ != nullptr)
                return;
            const std::int32_t reason = nukMedia::CErrors::getLastError();
            ASSERT_EQ(reason, nukMedia::ERROR_SYSTEM_SIP_TRANSPORT);
            port_ = testpeer::freeUdpPort();
        }
        FAIL() << "no free SIP port";
    }

    TestLogger logger_;
    nukMedia::CSystem* system_ = nullptr;
    int port_ = 0;
};

// Lines of what the callbacks saw, in order.
class EventQueue
{
public:
    void add(const std::string& line) { log_.add(line); }
    // Consumes the first line that begins with the prefix (the order of callbacks of
    // different kinds is not fixed: media may settle before the call is confirmed).
    bool waitFor(const std::string& prefix,
                 std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return log_.take(prefix, limit);
    }
    bool pending(const std::string& prefix) { return log_.pending(prefix); }

private:
    testpeer::EventLog log_;
};

// Takes every announced incoming call over as a call object, on the stack thread; the call's
// callbacks go to `callEvents`. With `takeOver` false it only notes the call's id ("announced
// <id>") and serial (`announcedSerial`), and its account's report of a cancel ("terminated <id>").
template <class CallEvents>
class IncomingCallTaker : public nukMedia::CSipAccountCB
{
public:
    void onIncomingCall(nukMedia::CSipAccount* account, int callId, std::uint64_t callSerial,
                        const std::string&, const std::string&) override
    {
        if (!takeOver) {
            announcedSerial = callSerial;
            taken.add("announced " + std::to_string(callId));
            return;
        }
        call = nukMedia::CSipCall::createIncoming("incoming", system, account, &callEvents, callId,
                                                  callSerial);
        taken.add(call != nullptr ? "taken" : "refused");
    }
    void onIncomingCallTerminated(nukMedia::CSipAccount*, int callId) override
    {
        taken.add("terminated " + std::to_string(callId));
    }
    nukMedia::CSystem* system = nullptr;
    std::atomic<bool> takeOver{true};
    std::atomic<std::uint64_t> announcedSerial{0};
    CallEvents callEvents;
    std::atomic<nukMedia::CSipCall*> call{nullptr};
    EventQueue taken;
};

} // namespace nuktest
