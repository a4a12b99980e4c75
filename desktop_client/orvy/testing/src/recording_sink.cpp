/*
 * Provides a test double for the client's notification interface that records each callback as a
 * text line, plus a thread that stands in for the GUI event loop. Each notify…Impl override
 * formats its arguments through the text::of overloads and appends "name(args)" to a mutex-guarded
 * list. Tests then read that list directly or block in waitFor/waitUntil, which the append wakes
 * through a condition variable. GuiThread serves two queues on one worker thread: announced
 * notifications, each popped from the dequeuer that source_ returns and executed against sink_,
 * and jobs submitted through call(). A job runs only after every notification announced before it
 * has been served.
 */
#include <orvy_testing/recording_sink.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace orvy_testing {

// ---- text forms ---------------------------------------------------------------------------

namespace text {

namespace {

// Replaces secrets in recorded text, so passwords and URL credentials never show up in test
// output.
const std::string MASK = "***";

std::string uuid(const types::CompactUuid& id)
{
    return id.toString(types::CompactUuid::HEX_DASHED);
}

// Joins the fields with single spaces inside braces, e.g. {"'a'", "true"} gives "{'a' true}". The
// out.size() > 1 test leaves the first field without a leading space, so an empty first field also
// leaves the second without one.
std::string braced(std::initializer_list<std::string> fields)
{
    std::string out = "{";
    for (const auto& field : fields)
        out += (out.size() > 1 ? " " : "") + field;
    return out + "}";
}

} // namespace

// Unwraps a string-carrying promoted type and formats its underlying value, so it is quoted like a
// plain string.
template <typename Tag>
std::string of(const basic::TypePromoter<std::string, Tag>& value)
{
    return of(value.get());
}

// Chosen only for types that have a toString() member; the trailing decltype removes this overload
// for every other type.
template <typename E>
auto of(const E& value) -> decltype(value.toString())
{
    return value.toString();
}

// Base case for an empty argument pack, which yields an empty argument list.
inline std::string joined()
{
    return "";
}
// Formats each argument with of() and separates them with ", ", e.g. joined(true, 3) gives "true,
// 3".
template <typename A, typename... Rest>
std::string joined(const A& first, const Rest&... rest)
{
    if constexpr (sizeof...(Rest) == 0)
        return of(first);
    else
        return of(first) + ", " + joined(rest...);
}

// Strings are quoted so that empty values and spaces stay visible, e.g. "" becomes ''.
std::string of(const std::string& value)
{
    return "'" + value + "'";
}
std::string of(bool value)
{
    return value ? "true" : "false";
}
std::string of(int value)
{
    return std::to_string(value);
}
std::string of(unsigned value)
{
    return std::to_string(value);
}
std::string of(phone_data_types::CallDirection::Value value)
{
    return phone_data_types::CallDirection::toString(value);
}
std::string of(const core::LoginData& d)
{
    // An empty password is shown as '' so tests can tell it from a set one; any other password is
    // replaced by '***'.
    return braced({of(d.server), of(d.userName), d.password.empty() ? of(d.password) : of(MASK),
                   of(d.flag)});
}
std::string of(const core::ServerListItem& s)
{
    return braced({of(s.hostName), of(s.ipAddress), of(s.netmask), of(s.macAddress),
                   of(s.serverName), of(s.serialNumber), of(s.serverVersion)});
}
std::string of(const core::ContactListItem& c)
{
    return braced({of(c.id), of(c.name), of(c.callNumber), of(c.type), of(c.media)});
}
std::string of(const core::CameraListItem& c)
{
    return braced({of(c.id), of(c.name), of(c.callNumber)});
}
std::string of(const core::ImageListItem& i)
{
    return braced({of(i.id), of(i.date), of(i.cameraName), uuid(i.callId)});
}
std::string of(const core::ImageData& i)
{
    return braced({of(i.id), of(i.date), of(i.cameraName), uuid(i.callId), of(i.content)});
}
std::string of(const phone_data_types::JournalEntry& e)
{
    // In the order of the record's constructor.
    return braced({of(e.id), uuid(e.callId),
                   phone_data_types::JournalEntryCallType::toString(e.callType),
                   phone_data_types::CallDirection::toString(e.callDirection), of(e.callNumber),
                   of(e.displayName), of(e.timestamp),
                   phone_data_types::JournalCallState::toString(e.state), of(e.hasImage),
                   of(e.groupAcceptPartnerCallNumber), of(e.contactId)});
}
std::string of(const phonebook_data_types::PhonebookContact& c)
{
    // Formats the entries as a bracketed, space-separated list of braced records and places that
    // list among the contact's fields.
    std::string entries = "[";
    for (const auto& e : c.entries_)
        entries += (entries.size() > 1 ? " " : "") +
                   braced({of(e.id_), of(e.type_), of(e.callnumber_), of(e.favorite_)});
    entries += "]";
    return braced({of(c.id_), of(c.directoryId_), of(c.firstname_), of(c.lastname_),
                   of(c.company_), entries,
                   phonebook_data_types::PhonebookContactType::toString(c.type_),
                   of(c.origin_)});
}
std::string of(const gui_base::IpCamera& c)
{
    // Credentials inside the camera URL are masked before quoting.
    return braced({of(c.id), of(c.name), of(maskedUrl(c.url))});
}
std::string of(const gui_base::CallForwardingSettings& s)
{
    return braced({of(s.targetExtension), of(s.enabled)});
}
std::string of(const gui_base::DndSettings& s)
{
    return braced({of(s.enabled)});
}
std::string of(const std::map<unsigned, std::string>& ringtones)
{
    // Entries appear in the map's ascending key order, e.g. {1:'a' 2:'b'}.
    std::string out = "{";
    for (const auto& [index, name] : ringtones)
        out += (out.size() > 1 ? " " : "") + of(index) + ":" + of(name);
    return out + "}";
}

std::string maskedUrl(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::size_t start = scheme + 3;
    // Without a path, find returns npos and min clamps end to the length, so the whole rest counts
    // as authority.
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.rfind('@', end);
    // An '@' inside the path lies past end and is not found here; one before start is not part of
    // the authority.
    if (at == std::string::npos || at < start)
        return url;
    const std::size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + MASK + url.substr(at);
}

} // namespace text

// ---- the sink -----------------------------------------------------------------------------

RecordingSink::RecordingSink() = default;
RecordingSink::~RecordingSink() = default;

// Takes the line by value so callers can move it in; notification happens after the lock is
// released, so woken waiters do not immediately block on the mutex.
void RecordingSink::add(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Wakes every waitUntil caller so each one re-checks its own predicate against the new list.
    added_.notify_all();
}

// Returns a copy, so callers can inspect it while other threads keep appending.
Lines RecordingSink::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// compare(0, n, head) == 0 is a prefix test: a line shorter than head never matches, and an empty
// head matches every line.
Lines RecordingSink::linesStartingWith(const std::string& head) const
{
    Lines out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_)
        if (line.compare(0, head.size(), head) == 0)
            out.push_back(line);
    return out;
}

// Counts by building the filtered copy, so the cost grows with the number of matches.
std::size_t RecordingSink::count(const std::string& head) const
{
    return linesStartingWith(head).size();
}

// occurrence is 1-based: the Nth line starting with head is returned, and 0 never matches, so it
// always waits the full limit and returns nullopt. Returns nullopt on timeout.
std::optional<std::string> RecordingSink::waitFor(const std::string& head,
                                                  std::size_t occurrence,
                                                  std::chrono::milliseconds limit) const
{
    std::optional<std::string> found;
    waitUntil(
        [&](const Lines& lines) {
            // The scan restarts from the beginning on each wake-up, so lines recorded before the
            // call also count.
            std::size_t seen = 0;
            for (const auto& line : lines)
                if (line.compare(0, head.size(), head) == 0 && ++seen == occurrence) {
                    found = line;
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

// The predicate is checked before any waiting, so an already-true condition returns at once. It
// runs with mutex_ held, so it must not call back into this sink's locking methods. Returns the
// predicate's last result, which is false on timeout.
bool RecordingSink::waitUntil(const std::function<bool(const Lines&)>& predicate,
                              std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, limit, [&] { return predicate(lines_); });
}

// Waiters are not woken here; they see the cleared list on their next wake-up or time out.
void RecordingSink::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// __func__ names the overriding method, so each recorded line reads, e.g.,
// "notifyLoginInProgressImpl(true)", and tests match on that prefix.
#define RECORD(...) add(std::string(__func__) + "(" + text::joined(__VA_ARGS__) + ")")
// Records "name()" for callbacks without arguments.
#define RECORD0() add(std::string(__func__) + "()")

using text::joined;
using Status = core::NotificationStatus;
using phone_data_types::Extension;

void RecordingSink::notifyLoginImpl(const core::LoginStatus& s) { RECORD(s); }
void RecordingSink::notifyLogoutImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyClientVersionCheckImpl(const core::VersionCheckStatus& s,
                                                 const std::string& a, const std::string& b,
                                                 const std::string& c)
{
    RECORD(s, a, b, c);
}
void RecordingSink::notifySystemFeatureImpl(const bool& a, const bool& b, const bool& c,
                                            const bool& d)
{
    RECORD(a, b, c, d);
}
void RecordingSink::notifyReqSavedLoginDataImpl(const Status& s, const core::LoginData& d)
{
    // The login data goes through of(LoginData), so a non-empty password is recorded as '***'.
    RECORD(s, d);
}
void RecordingSink::notifyWaitingForLoginImpl() { RECORD0(); }
void RecordingSink::notifyLoginInProgressImpl(bool b) { RECORD(b); }
void RecordingSink::notifyServerUpdateRunningImpl() { RECORD0(); }
void RecordingSink::notifyUpdateBackendMissingImpl() { RECORD0(); }
void RecordingSink::notifyMinRequiredVersionNotInstalledImpl(const std::string& a, const int& b,
                                                             const std::string& c, const int& d)
{
    RECORD(a, b, c, d);
}
void RecordingSink::notifySipStateImpl(const core::regState& s, const unsigned& code)
{
    RECORD(s, code);
}
void RecordingSink::notifyServersImpl(const std::vector<core::ServerListItem>& l) { RECORD(l); }
void RecordingSink::notifyReqContactListImpl(const Status& s,
                                             const std::vector<core::ContactListItem>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyReqCamListImpl(const Status& s,
                                         const std::vector<core::CameraListItem>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyReqImageListImpl(const Status& s,
                                           const std::vector<core::ImageListItem>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyReqImageImpl(const Status& s, const core::ImageData& i) { RECORD(s, i); }
void RecordingSink::notifyDelImageImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyVideoSnapshotImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyReqLicenseTextImpl(const Status& s, const core::LicenseInformations& t)
{
    RECORD(s, t);
}

void RecordingSink::notifyCallStateImpl(const core::CallId& id, const Extension& e,
                                        core::CallState state,
                                        phone_data_types::CallDirection::Value d,
                                        core::CallType type,
                                        const core::CallPartnerDisplayName& name,
                                        const std::string& contactId)
{
    // Records all seven call-state values in parameter order, separated by ", ".
    RECORD(id, e, state, d, type, name, contactId);
}
void RecordingSink::notifyCallIdChangedImpl(const core::CallId& a, const core::CallId& b)
{
    RECORD(a, b);
}
void RecordingSink::notifyCallVideoStartImpl(const core::CallId& id, bool ok,
                                             const core::VideoStartFailedReason& r)
{
    RECORD(id, ok, r);
}
void RecordingSink::notifyCallVideoStopImpl(const core::CallId& id) { RECORD(id); }
void RecordingSink::notifyReqCallForwardingImpl(const Status& s,
                                                const gui_base::CallForwardingSettings& f)
{
    RECORD(s, f);
}
void RecordingSink::notifyEnableCallForwardingImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyReenableCallForwardingImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyDisableCallForwardingImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyPutCallOnHoldImpl(const Status& s, const core::CallId& id)
{
    RECORD(s, id);
}
void RecordingSink::notifyRetrieveCallImpl(const Status& s, const core::CallId& id)
{
    RECORD(s, id);
}
void RecordingSink::notifySetDndSettingsImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyReqDndSettingsImpl(const Status& s, const gui_base::DndSettings& d)
{
    RECORD(s, d);
}
void RecordingSink::notifySetSelectedExtensionImpl(const Status& s, const Extension& e)
{
    RECORD(s, e);
}
void RecordingSink::notifyCallStartFailedImpl(const core::CallStartFailedReason& r) { RECORD(r); }
void RecordingSink::notifyCallActivityImpl(bool a) { RECORD(a); }

void RecordingSink::notifyAudioModeImpl(const gui_base::ClientAudioMode& m) { RECORD(m); }
void RecordingSink::notifyAudioRingtoneSetImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyAudioFilePlaybackImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyAudioMuteStateImpl(const Status& s, const gui_base::AudioType& t,
                                             const bool& m)
{
    RECORD(s, t, m);
}
void RecordingSink::notifyAudioVolumeImpl(const Status& s, const gui_base::AudioType& t,
                                          const unsigned& v)
{
    RECORD(s, t, v);
}
void RecordingSink::notifyAudioVolumeSetImpl(const gui_base::SetAudioVolumeResult& r,
                                             const gui_base::AudioType& t, const unsigned& v)
{
    RECORD(r, t, v);
}
void RecordingSink::notifyAudioReqRingtoneListImpl(const Status& s,
                                                   const std::map<unsigned, std::string>& l)
{
    // The ringtone map is written in the braced index:'name' form.
    RECORD(s, l);
}
void RecordingSink::notifyAudioSetRingtoneForStoreyCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioSetRingtoneForStandardCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioReqRingtoneForStandardCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioReqRingtoneForDoorCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioSetRingtoneForDoorCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioReqRingtoneForStoreyCallImpl(const Status& s, const unsigned& i)
{
    RECORD(s, i);
}
void RecordingSink::notifyAudioSetMicMuteForCallImpl(const Status& s, const core::CallId& id,
                                                     const bool& m)
{
    RECORD(s, id, m);
}
void RecordingSink::notifyAudioReqMicMuteForCallImpl(const Status& s, const core::CallId& id,
                                                     const bool& m)
{
    RECORD(s, id, m);
}
void RecordingSink::notifyAudioSetOutputVolumeForCallImpl(const Status& s, const unsigned& v)
{
    RECORD(s, v);
}
void RecordingSink::notifyAudioReqOutputVolumeForCallImpl(const Status& s, const unsigned& v)
{
    RECORD(s, v);
}
void RecordingSink::notifySetAudioModeImpl(const Status& s, const gui_base::AudioMode& m)
{
    RECORD(s, m);
}
void RecordingSink::notifyReqAudioModeImpl(const Status& s, const gui_base::AudioMode& m)
{
    RECORD(s, m);
}

void RecordingSink::notifyReqJournalEntryListImpl(
    const Status& s, const std::vector<phone_data_types::JournalEntry>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyDeleteJournalImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyDeleteJournalEntryImpl(const Status& s,
                                                 const phone_data_types::JournalEntryId& id)
{
    RECORD(s, id);
}
void RecordingSink::notifyReqImageForJournalEntryImpl(const Status& s, const core::ImageId& id)
{
    RECORD(s, id);
}
void RecordingSink::notifyReqPhoneBookContactListImpl(
    const Status& s, const std::vector<phonebook_data_types::PhonebookContact>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyAddPhoneBookContactImpl(const Status& s,
                                                  const phonebook_data_types::PhonebookContact& c)
{
    RECORD(s, c);
}
void RecordingSink::notifySetPhoneBookContactImpl(const Status& s,
                                                  const phonebook_data_types::PhonebookContact& c)
{
    RECORD(s, c);
}
void RecordingSink::notifyDeletePhoneBookContactImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyReqPhoneBookContactByCallnumberImpl(
    const Status& s, const phonebook_data_types::PhonebookContact& c)
{
    RECORD(s, c);
}
void RecordingSink::notifyReqIpCameraListImpl(const Status& s,
                                              const std::vector<gui_base::IpCamera>& l)
{
    RECORD(s, l);
}
void RecordingSink::notifyAddIpCameraImpl(const Status& s, const gui_base::IpCamera& c)
{
    // The camera's URL is recorded with its password masked.
    RECORD(s, c);
}
void RecordingSink::notifySetIpCameraImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyDeleteIpCameraImpl(const Status& s, const unsigned& id) { RECORD(s, id); }
void RecordingSink::notifyVideoStartIpCameraObservationImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyVideoStopIpCameraObservationImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyDoorOpenImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyDoorLightImpl(const Status& s) { RECORD(s); }
void RecordingSink::notifyLastDoorSetImpl(const Extension& e) { RECORD(e); }

#undef RECORD
#undef RECORD0

// ---- the gui thread -----------------------------------------------------------------------

struct GuiThread::Job
{
    // A private copy of the submitted callable, so the caller's function object need not outlive
    // the job.
    std::function<void()> work;
    // Snapshot of announced_ at submission; the job waits until served_ reaches this value.
    std::size_t announcedBefore = 0;
    // Set by the GUI thread under mutex_ once work has returned or thrown; call() waits on it.
    bool done = false;
    // Holds any exception thrown by work so it can be rethrown in the caller's thread.
    std::exception_ptr failure;
};

GuiThread::GuiThread(desktop::IdleNotificationSink& sink, DequeuerSource source)
    : sink_(sink)
    , source_(std::move(source))
{
    // Started in the body, after the members it uses are initialised, so run() never sees them
    // half-built.
    thread_ = std::thread([this] { run(); });
}

// run() returns only when no job and no announced notification is pending, so this join drains
// both queues first.
GuiThread::~GuiThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Runs work on the GUI thread and blocks for up to limit. Returns false on timeout, but the job
// stays queued and may still run later; the shared_ptr keeps it alive for the GUI thread. Called
// from inside a job, it returns false after limit, because the only thread that could run the new
// job is the one waiting.
bool GuiThread::call(const std::function<void()>& work, std::chrono::milliseconds limit)
{
    auto job = std::make_shared<Job>();
    job->work = work;
    std::unique_lock<std::mutex> lock(mutex_);
    // Orders the job behind every notification announced so far, e.g. with announced_ 3 and
    // served_ 1, two notifications are served before this job runs.
    job->announcedBefore = announced_;
    jobs_.push_back(job);
    changed_.notify_all();
    if (!changed_.wait_for(lock, limit, [&] { return job->done; }))
        return false;
    if (job->failure)
        std::rethrow_exception(job->failure);
    return true;
}

// Only counts the announcement; the GUI thread later pops one dequeuer entry for each count.
void GuiThread::notificationAvailable()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++announced_;
    }
    changed_.notify_all();
}

void GuiThread::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Records the Linux thread id so tests can check on which thread callbacks ran.
    tid_ = static_cast<long>(::syscall(SYS_gettid));
    for (;;) {
        changed_.wait(lock, [&] { return served_ < announced_ || !jobs_.empty() || ending_; });
        // A job waits for the notifications announced before it, as a GUI event would.
        if (!jobs_.empty() && served_ >= jobs_.front()->announcedBefore) {
            auto job = jobs_.front();
            jobs_.erase(jobs_.begin());
            // The job runs unlocked, so it may announce notifications or call the other locking
            // methods without deadlocking.
            lock.unlock();
            try {
                job->work();
            } catch (...) {
                job->failure = std::current_exception();
            }
            lock.lock();
            job->done = true;
            changed_.notify_all();
            continue;
        }
        if (served_ < announced_) {
            lock.unlock();
            // The source is asked on every notification, since the dequeuer can change or vanish
            // while the thread runs.
            Dequeuer* dequeuer = source_();
            // Without a running client its queue went unrun: the callback is dropped.
            const bool run = dequeuer != nullptr && dequeuer->size() > 0;
            if (run)
                dequeuer->pop()->execute(sink_);
            lock.lock();
            // served_ advances even for a dropped callback, so waitIdle and waiting jobs still
            // make progress.
            ++served_;
            // Picks which counter to bump: executed_ when a callback ran, dropped_ when none was
            // available.
            ++(run ? executed_ : dropped_);
            changed_.notify_all();
            continue;
        }
        // Checked last, so shutdown waits until nothing is left to serve.
        if (ending_)
            return;
    }
}

// Returns true once every announced notification has been served or dropped, and at once if none
// is pending; queued jobs are not considered.
bool GuiThread::waitIdle(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return served_ == announced_; });
}

// Read under the mutex because the GUI thread updates these counters.
std::size_t GuiThread::executed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return executed_;
}

std::size_t GuiThread::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

long GuiThread::threadId() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tid_;
}

} // namespace orvy_testing
