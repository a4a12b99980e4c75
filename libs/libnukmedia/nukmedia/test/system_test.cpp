// The media-library system: start-up and shutdown, errors, codecs, ports and the registry.

#include "test_support.h"

#include <nukmedia/lock.h>
#include <nukmedia/media_object.h>
#include <nukmedia/memory.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/port_null.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <atomic>
#include <thread>

using namespace nukMedia;
using nuktest::SystemTest;

namespace {

// A media object with ports of its own choosing.
class TestObject : public CMediaObject
{
public:
    // Only the base class needs the name and the system; ObjectManagerTest passes a null system
    // and builds these objects with no CSystem running.
    TestObject(const std::string& name, CSystem* system)
        : CMediaObject(name, system)
    {
    }
    std::uint32_t getObjectType() const override { return 99; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    // Builds a port record owned by this object and hands it to assignPort, which returns the new
    // port's id. ObjectManagerTest shows these ids count up from 1 and vanish when the owning
    // object is destroyed.
    std::uint32_t addPort(std::uint32_t media, std::uint32_t direction)
    {
        PortRecord record;
        record.owner = this;
        record.media = media;
        record.direction = direction;
        record.kind = PORT_KIND_OTHER;
        return assignPort(record);
    }
};

// Each round has to take down the wrapper, the memory pools, the object manager and the stack, or
// the next create would fail or leak.
TEST_F(SystemTest, StartsAndStopsTenTimesLeavingNothingBehind)
{
    for (int round = 0; round < 10; ++round) {
        startSystem();
        EXPECT_TRUE(CWrapperPj::isInitialised());
        EXPECT_GT(poolsInUse(), 0u);
        CSystem::destroy(system_);
        system_ = nullptr;
        EXPECT_FALSE(CWrapperPj::isInitialised());
        EXPECT_FALSE(isMemoryInitialised());
        EXPECT_FALSE(isObjectManagerInitialised());
        EXPECT_FALSE(sipstack::isStackInitialised());
    }
    // The logger keeps lines from all ten rounds, so these checks cover every shutdown, not just
    // the last one.
    EXPECT_FALSE(logger_.hasText("is not released by application"));
    EXPECT_FALSE(logger_.hasText("have not been destroyed"));
    EXPECT_TRUE(logger_.has(LOG_INFO, "Stopping system"));
    EXPECT_TRUE(logger_.has(LOG_INFO, "nukMedia v3.13.1, lib build"));
}

// The stack layer keeps the library's log function after the library went down; its lines
// must not reach the logger the library was given, which may be gone by then.
TEST_F(SystemTest, StackLinesAfterShutdownDoNotReachTheOldLogger)
{
    // The logger lives on the heap so that it can be destroyed while the stack layer still holds
    // the library's log function.
    auto logger = std::make_unique<nuktest::TestLogger>();
    nukMedia::CSystem* system = CSystem::create(nuktest::loopbackSettings(port_), logger.get());
    ASSERT_NE(system, nullptr);
    // A stack line of level 1 reaches the library logger as LOG_ERROR with a "pj: " prefix, as the
    // next line checks.
    sipstack::stackLog(1, "test", "while up");
    EXPECT_TRUE(logger->has(LOG_ERROR, "pj: while up"));
    CSystem::destroy(system);
    // From here on, any stack line forwarded to this logger would touch freed memory.
    logger.reset();
    // Brings up the bare stack with no CSystem, so the line below goes through the leftover log
    // function and must be dropped.
    sipstack::stackInit();
    sipstack::stackLog(1, "test", "after shutdown with 100%% intact");
    sipstack::stackShutdown();
    // A later system gets the lines again.
    startSystem();
    sipstack::stackLog(1, "test", "up again with 100%% intact");
    EXPECT_TRUE(logger_.has(LOG_ERROR, "pj: up again with 100% intact"));
}

TEST_F(SystemTest, SecondCreateIsRefusedAndTheFirstKeepsWorking)
{
    startSystem();
    EXPECT_EQ(CSystem::create(nuktest::loopbackSettings(testpeer::freeUdpPort()), &logger_),
              nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_ALREADY_INITIALISED);
    // Reading the last error clears it, so a second read returns 0. SystemTest::SetUp relies on
    // this to drop errors left by earlier tests.
    EXPECT_EQ(CErrors::getLastError(), 0);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "System object already initialized!"));
    EXPECT_TRUE(CWrapperPj::isInitialised());
    EXPECT_NE(system_->getCodecManager(), nullptr);
}

TEST_F(SystemTest, TakenSipPortFailsWith1006AndALaterCreateWorks)
{
    // The peer holds the UDP port, so the SIP transport cannot bind to it and create fails with
    // ERROR_SYSTEM_SIP_TRANSPORT.
    testpeer::SilentPeer squatter;
    EXPECT_EQ(CSystem::create(nuktest::loopbackSettings(squatter.port()), &logger_), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_SIP_TRANSPORT);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "pj: Can't create transport"));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Can't create pjsip wrapper"));
    // A failed create must leave the wrapper down; otherwise the startSystem below would be
    // refused as a second create.
    EXPECT_FALSE(CWrapperPj::isInitialised());
    startSystem();
}

TEST_F(SystemTest, LimitsAudioObjectsAndFillsAnEmptyAddress)
{
    CSystemSettings settings = nuktest::loopbackSettings(port_);
    // 300 is above the cap: it is cut to 254, and the bridge is then built with 256 ports, two
    // more than the object limit.
    settings.maxAudioObjects = 300;
    settings.sip.localAddress.clear();
    startSystem(settings);
    EXPECT_TRUE(logger_.has(LOG_WARNING,
                            "Maximal number of audio object requested is to high (300), "
                            "limiting to 254"));
    EXPECT_EQ(system_->getSettings().maxAudioObjects, 254u);
    EXPECT_EQ(CWrapperPj::confBridge()->maxPorts(), 256u);
    EXPECT_EQ(system_->getSipSettings().localAddress, "0.0.0.0");
}

TEST_F(SystemTest, OffersExactlyG722PcmaAndPcmuAtPriority100)
{
    startSystem();
    const auto priorities = system_->getCodecManager()->getPriorities();
    const std::map<std::string, std::int32_t> expected = {
        {"G722", 100}, {"PCMA", 100}, {"PCMU", 100}};
    EXPECT_EQ(priorities, expected);
    std::vector<std::string> offered;
    // The registry's order is not asserted, so the names are sorted before they are compared.
    for (const auto& entry : CWrapperPj::codecRegistry()->offeredCodecs()) {
        offered.push_back(entry.info.encodingName);
        EXPECT_EQ(entry.priority, 100);
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"G722", "PCMA", "PCMU"}));
    // A name the manager does not know, such as H264, gives kind 0, and a removed codec gives
    // priority 0.
    EXPECT_EQ(system_->getCodecManager()->getCodecKind("PCMU"), 1u);
    EXPECT_EQ(system_->getCodecManager()->getCodecKind("H264"), 0u);

    system_->getCodecManager()->removeCodec("G722");
    EXPECT_EQ(system_->getCodecManager()->getPriority("G722"), 0);
    // Its object is gone, and the stack's G.722 codec with it.
    EXPECT_TRUE(CWrapperPj::codecRegistry()->findCodecsById("G722").empty());

    // The removed codec was freed (one G722 object may exist at a time); a new one is taken
    // over, and adding the same object again only changes its priority.
    CCodecInterface* g722 = createCodecG722();
    ASSERT_NE(g722, nullptr);
    // The second add of the same object does not add another entry; it only changes the priority
    // from 50 to 60.
    system_->getCodecManager()->addCodec(g722, 50);
    system_->getCodecManager()->addCodec(g722, 60);
    EXPECT_EQ(system_->getCodecManager()->getPriority("G722"), 60);
    // A G722 object is still alive, now owned by the manager, so a further create is refused.
    EXPECT_EQ(createCodecG722(), nullptr);
}

TEST_F(SystemTest, DestroyWithAnotherPointerDoesNothing)
{
    startSystem();
    // Neither a pointer that is not the live system nor null may tear down the running system.
    CSystem::destroy(reinterpret_cast<CSystem*>(&logger_));
    CSystem::destroy(nullptr);
    EXPECT_TRUE(CWrapperPj::isInitialised());
}

TEST_F(SystemTest, ConnectChecksDirectionAndMediaBeforeTheBridge)
{
    startSystem();
    TestObject object("ports", system_);
    const std::uint32_t sink = object.addPort(PORT_MEDIA_AUDIO, PORT_SINK);
    const std::uint32_t source = object.addPort(PORT_MEDIA_AUDIO, PORT_SOURCE);
    const std::uint32_t video = object.addPort(PORT_MEDIA_VIDEO, PORT_SINK);
    // The checks run in this order: direction, then media, then the registry lookup. Only a pair
    // that passes the first two reaches the "not found in Registry" error.
    EXPECT_FALSE(system_->connectPorts(sink, sink));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "because of direction mismatch (should be src -> sink)"));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "(sink) with Port"));
    EXPECT_FALSE(system_->connectPorts(source, video));
    // The log shows audio as media 1 and video as media 2.
    EXPECT_TRUE(logger_.has(LOG_ERROR, "because of media mismatch: 1 / 2"));
    // Both audio, but neither is in the wrapper's registry.
    EXPECT_FALSE(system_->connectPorts(source, sink));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Port of Source not found in Registry!"));
    // A list named "audio" is refused by connect with the multiple-connections error even though
    // it holds a single pair.
    CMediaConnections list("audio");
    ASSERT_TRUE(list.addConnection(source, sink));
    EXPECT_FALSE(system_->connect(&list));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Multiple connections in audio path not supported!"));
}

// Ports of a test object joined to bridge slots through the wrapper's registry.
class RegistryTest : public SystemTest
{
protected:
    // Each round adds a mono null port to the bridge at the bridge's own clock rate and frame
    // size. It then creates a duplex audio port on object_ and registers that port with the slot;
    // a non-zero index means the registration succeeded.
    void SetUp() override
    {
        SystemTest::SetUp();
        startSystem();
        object_ = std::make_unique<TestObject>("bridged", system_);
        sipstack::ConfBridge* bridge = CWrapperPj::confBridge();
        for (int i = 0; i < 3; ++i) {
            nulls_.push_back(std::make_unique<sipstack::NullPort>(bridge->clockRate(), 1,
                                                                  bridge->samplesPerFrame()));
            unsigned slot = 0;
            ASSERT_EQ(bridge->addPort(nulls_.back().get(), "n" + std::to_string(i), &slot),
                      sipstack::SS_SUCCESS);
            slots_.push_back(slot);
            ports_.push_back(object_->addPort(PORT_MEDIA_AUDIO, PORT_DUPLEX));
            indexes_.push_back(CWrapperPj::createExternalObject("ext", ports_.back(), slot));
            ASSERT_NE(indexes_.back(), 0u);
        }
    }
    // Undoes SetUp in reverse. Registry entries go before the slots they name, and the object goes
    // before the base class destroys the system it was created with. nulls_ are freed later with
    // the fixture, after their slots are gone.
    void TearDown() override
    {
        for (std::uint32_t index : indexes_)
            CWrapperPj::destroyExternalObject(index);
        for (unsigned slot : slots_)
            CWrapperPj::confBridge()->removePort(slot);
        object_.reset();
        SystemTest::TearDown();
    }

    std::unique_ptr<TestObject> object_;
    // These vectors run in parallel: entry i of each belongs to the same null port, slot, object
    // port and registry index.
    std::vector<std::unique_ptr<sipstack::NullPort>> nulls_;
    std::vector<unsigned> slots_;
    std::vector<std::uint32_t> ports_;
    std::vector<std::uint32_t> indexes_;
};

TEST_F(RegistryTest, ConnectsThroughTheRegistryAndReportsConnections)
{
    ASSERT_TRUE(system_->connectPorts(ports_[0], ports_[1]));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> connections;
    system_->getDebug()->getConnections(connections);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0], std::make_pair(ports_[0], ports_[1]));
    ASSERT_TRUE(system_->disconnectPorts(ports_[0], ports_[1]));
    // Disconnecting must also remove the link inside the bridge, not just the library's own record
    // of it.
    EXPECT_EQ(CWrapperPj::confBridge()->connectionCount(), 0u);
}

TEST_F(RegistryTest, OutputMappingRedirectsTheSink)
{
    // With this mapping, a connection to ports_[1] lands on slot 2. The source slot's only
    // listener is then slots_[2], not slots_[1].
    CWrapperPj::addOutputMapping(ports_[1], ports_[2]);
    ASSERT_TRUE(system_->connectPorts(ports_[0], ports_[1]));
    sipstack::ConfBridge::SlotInfo info;
    ASSERT_EQ(CWrapperPj::confBridge()->getSlotInfo(slots_[0], info), sipstack::SS_SUCCESS);
    EXPECT_EQ(info.listeners, std::vector<unsigned>{slots_[2]});
    CWrapperPj::removeOutputMapping(ports_[1]);
    // The second removal finds nothing and only logs a warning.
    CWrapperPj::removeOutputMapping(ports_[1]);
    EXPECT_TRUE(logger_.has(LOG_WARNING, "not found in handsfree mapping table"));
}

// Levels are read from the object's side: what a port's object transmits is what the bridge
// receives from its slot, and the other way round. The bridge's gain ends at 127 (+6 dB).
TEST_F(RegistryTest, LevelsBecomeBridgeAdjustments)
{
    // The table is linear around level 100 (adjustment 0): each 50 of level moves the adjustment
    // by 64. Level 200 would give 128, so it is held at 127, and 1000 is held at 127 as well.
    const std::pair<std::int32_t, int> cases[] = {
        {0, -128}, {50, -64}, {100, 0}, {150, 64}, {200, 127}, {1000, 127}};
    for (const auto& c : cases) {
        ASSERT_TRUE(CWrapperPj::setTxLevel(ports_[0], c.first));
        ASSERT_TRUE(CWrapperPj::setRxLevel(ports_[1], c.first));
        sipstack::ConfBridge::SlotInfo tx, rx;
        CWrapperPj::confBridge()->getSlotInfo(slots_[0], tx);
        CWrapperPj::confBridge()->getSlotInfo(slots_[1], rx);
        EXPECT_EQ(tx.rxAdjustment, c.second) << c.first;
        EXPECT_EQ(tx.txAdjustment, 0) << c.first;
        EXPECT_EQ(rx.txAdjustment, c.second) << c.first;
        EXPECT_EQ(rx.rxAdjustment, 0) << c.first;
    }
    EXPECT_FALSE(CWrapperPj::setTxLevel(ports_[0], -1));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Unsupported value forlevel (-1 - range is 0..2147483647)"));
    EXPECT_FALSE(CWrapperPj::setTxLevel(999999, 50));
}

TEST(ObjectManagerTest, NumbersObjectsAndPortsFromOneWithoutReuse)
{
    nuktest::TestLogger logger;
    // This runs without a CSystem, so the stack, the memory pools and the object manager are
    // started by hand in this order and stopped in reverse at the end.
    sipstack::stackInit();
    initMemory(&logger, 0);
    initObjectManager(&logger);
    {
        auto first = std::make_unique<TestObject>("a", nullptr);
        auto second = std::make_unique<TestObject>("b", nullptr);
        EXPECT_EQ(first->getObjectId(), 1u);
        EXPECT_EQ(second->getObjectId(), 2u);
        const std::uint32_t p1 = first->addPort(PORT_MEDIA_AUDIO, PORT_SOURCE);
        const std::uint32_t p2 = second->addPort(PORT_MEDIA_AUDIO, PORT_SINK);
        EXPECT_EQ(p1, 1u);
        EXPECT_EQ(p2, 2u);
        EXPECT_EQ(getPortOwnerId(p2), 2u);
        EXPECT_STREQ(getDirectionName(p1), "src");
        // Destroying the owner removes its ports, so the id no longer resolves and its direction
        // name becomes "invalid".
        first.reset(); // its port goes with it
        PortRecord record;
        EXPECT_FALSE(getPortRecord(p1, record));
        EXPECT_STREQ(getDirectionName(p1), "invalid");
        auto third = std::make_unique<TestObject>("c", nullptr);
        EXPECT_EQ(third->getObjectId(), 3u); // 1 is free again, but ids run on
        // Logs the table at level 3; the checks below read lines from that dump.
        dumpObjects(3);
        EXPECT_TRUE(logger.has(3, "Object id 2: b"));
        EXPECT_TRUE(logger.has(3, "    2 - sink  "));
    }
    destroyObjectManager();
    destroyMemory();
    sipstack::stackShutdown();
    // Once the manager is down, registration fails and returns 0.
    EXPECT_EQ(registerObject(nullptr, "late"), 0u);
}

// Objects come and go on one thread while another thread reads the tables (the facade's
// executer and audio manager do both).
TEST(ObjectManagerTest, LookupsWhileAnotherThreadChangesTheTables)
{
    nuktest::TestLogger logger;
    sipstack::stackInit();
    initMemory(&logger, 0);
    initObjectManager(&logger);
    std::atomic<bool> done{false};
    // Probes ids 1 to 63 in a loop. Every port made by the churn is audio, so any record found
    // must say so.
    std::thread reader([&] {
        while (!done.load()) {
            for (std::uint32_t id = 1; id < 64; ++id) {
                PortRecord record;
                if (getPortRecord(id, record)) {
                    EXPECT_EQ(record.media, PORT_MEDIA_AUDIO);
                }
                getPortDirection(id);
                getPortObject(id);
                getObject(id);
            }
        }
    });
    // Ids are not reused, so after 16 rounds (64 ports) new port ids pass 63. Most later lookups
    // therefore miss, and they must fail cleanly while the tables change.
    for (int round = 0; round < 2000; ++round) {
        auto object = std::make_unique<TestObject>("churn", nullptr);
        for (int i = 0; i < 4; ++i)
            object->addPort(PORT_MEDIA_AUDIO, PORT_SOURCE);
    }
    done = true;
    reader.join();
    destroyObjectManager();
    destroyMemory();
    sipstack::stackShutdown();
}

TEST(LockTest, TimedAcquireAnswersAtOnceForZero)
{
    nuktest::TestLogger logger;
    initMemory(&logger, 0);
    {
        CLock lock(&logger, CLock::SIMPLE_MUTEX, "test");
        ASSERT_TRUE(lock.isValid());
        EXPECT_TRUE(lock.acquire_timed(0));
        bool other = true;
        // A zero timeout returns at once. Another thread cannot take the mutex while this thread
        // holds it.
        std::thread([&] { other = lock.acquire_timed(0); }).join();
        EXPECT_FALSE(other);
        lock.release();

        // The semaphore starts at 0 with a maximum of 1, so the timed acquire must wait out its
        // full 50 ms and fail.
        CLock semaphore(&logger, CLock::SEMAPHORE, "sem", 0, 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(semaphore.acquire_timed(50));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        semaphore.release();
        semaphore.release(); // stays at its maximum of 1
        EXPECT_TRUE(semaphore.tryAcquire());
        EXPECT_FALSE(semaphore.tryAcquire());
    }
    // Both locks have been destroyed by now, so none of their pool memory may remain in use.
    EXPECT_EQ(poolsInUse(), 0u);
    destroyMemory();
}

// Each case holds the input text, the domain to use when the text has none, and the expected URI.
struct UriCase
{
    const char* text;
    const char* domain;
    const char* expected;
};

TEST(WrapperTextTest, BuildsSipUrisAndChecksAddresses)
{
    // A bare name gets "sip:" and "@domain", and an existing "sip:" or domain is kept. The prefix
    // check is case-sensitive, so "SIP:door" is treated as a plain user name.
    const UriCase cases[] = {
        {"door", "example.org", "sip:door@example.org"},
        {"sip:door", "example.org", "sip:door@example.org"},
        {"door@other.org", "example.org", "sip:door@other.org"},
        {"sip:door@other.org", "example.org", "sip:door@other.org"},
        {"SIP:door", "example.org", "sip:SIP:door@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWrapperPj::makeSipUri(c.text, c.domain), c.expected) << c.text;
    EXPECT_TRUE(CWrapperPj::isValidPort(65535));
    EXPECT_FALSE(CWrapperPj::isValidPort(65536));
    EXPECT_FALSE(CWrapperPj::isValidPort(-1));
    // An empty address is accepted. A port after the colon must be in range, so 99999 fails the
    // same way as isValidPort(65536).
    EXPECT_TRUE(CWrapperPj::isValidAddress(""));
    EXPECT_TRUE(CWrapperPj::isValidAddress("10.0.0.1:5060"));
    EXPECT_FALSE(CWrapperPj::isValidAddress("10.0.0.1:99999"));
}

TEST(ThreadExternalTest, RegistersAThreadOnlyWhileTheStackIsUp)
{
    bool before = true;
    // Before stackInit, registration fails and sets ERROR_SYSTEM_SIP_STACK.
    std::thread([&] { before = CThreadExternal("early").registerThread(); }).join();
    EXPECT_FALSE(before);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_SIP_STACK);
    sipstack::stackInit();
    bool after = false;
    std::string name;
    // The name is read on the registered thread itself, which must report the name given at
    // registration.
    std::thread([&] {
        after = CThreadExternal("worker").registerThread();
        name = sipstack::threadName();
    }).join();
    sipstack::stackShutdown();
    EXPECT_TRUE(after);
    EXPECT_EQ(name, "worker");
}

} // namespace
