/*
 * Runs video through GStreamer as a single instance: createVideo initialises GStreamer, checks its
 * version, starts a "mainloop" thread for bus watches and sets the instance that destroyVideo
 * later tears down. A named connection list is started by linking each of its port pairs with a
 * tee behind the source element and a queue in front of the sink element, all inside the pipeline
 * that already holds the source or a new one named after the list. ports_, links_ and connections_
 * record the tee or queue of each port, the pads and list names of each link, and the pairs of
 * each started list. A link used by several lists is counted by its name set and only taken apart
 * when its last list stops. Each pipeline made here gets a Pipe carrying its bus watch and
 * end-of-stream waiter; pipes_ maps list names to Pipes, and the last list on a pipeline sends EOS
 * and waits before its pairs are unlinked.
 */
#include "video_gst.h"

#include "gst_handover.h"
#include "video_codec.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>
#include <nukmedia/system.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace nukMedia {

// One pipeline and its watchers; the connection lists named in `names` use it.
struct CVideoGst_impl::Pipe
{
    // destroyPipe removes this weak pointer before deleting the Pipe, so GObject never writes
    // through it into freed memory.
    GstElement* pipeline = nullptr; // weak: cleared when the pipeline goes
    // Shared with the watch's WatchData, so the waiter outlives the Pipe when the watch data is
    // freed later on "mainloop".
    std::shared_ptr<CEosWaiter> eos;
    // The list names mapped to this Pipe in pipes_, each held once; releasePipeName destroys the
    // Pipe when the last one goes.
    std::vector<std::string> names;
    // The bus watch attached to the loop's context; the Pipe holds the reference from
    // gst_bus_create_watch, dropped in destroyPipe.
    GSource* watch = nullptr;
    // Handler id for the "deep-notify" printer; nonzero only when NUK_DEBUG was "4" or "5" as the
    // pipeline was made.
    gulong deepNotify = 0;
};

namespace {

// Set by createVideo only on full success and cleared by destroyVideo; while set, createVideo
// refuses to make a second instance.
CVideoGst_impl* s_video = nullptr;

// What a bus watch holds: the pipeline (a reference) and its end-of-stream waiter.
struct WatchData
{
    CVideoGst_impl* video;
    // A reference of its own, taken in pipelineFor and dropped in freeWatchData, so busHandler
    // never sees a finalised pipeline.
    GstElement* pipeline;
    // The same waiter as the Pipe's, so busHandler can signal EOS after the Pipe has been deleted.
    std::shared_ptr<CEosWaiter> eos;
};

// Runs once the source is destroyed and no dispatch is left, on the destroying thread or on
// "mainloop" after the last dispatch.
void freeWatchData(gpointer data)
{
    auto* watch = static_cast<WatchData*>(data);
    takeOver(watch);
    // Once releasePipeName has dropped the pipeline's own reference, this can be the last one and
    // finalise the pipeline here.
    gst_object_unref(watch->pipeline);
    delete watch;
}

// Reads the variable on every call, so busHandler and pipelineFor follow its current value; unset
// gives an empty string, so callers need no null check.
const char* nukDebug()
{
    const char* value = std::getenv("NUK_DEBUG");
    return value != nullptr ? value : "";
}

// Text for log lines only; GST_PAD_LINK_OK and any value not listed fall to the default.
const char* linkReason(GstPadLinkReturn result)
{
    switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY:
        return "ports have no common grandparent";
    case GST_PAD_LINK_WAS_LINKED:
        return "ports were already linked";
    case GST_PAD_LINK_WRONG_DIRECTION:
        return "ports have wrong direction";
    case GST_PAD_LINK_NOFORMAT:
        return "ports do not have common format";
    case GST_PAD_LINK_NOSCHED:
        return "ports cannot cooperate in scheduling";
    case GST_PAD_LINK_REFUSED:
        return "refused for some reason";
    default:
        return "unknown - something is really wrong";
    }
}

// Empty when getObject finds no object; used only to name objects in log lines.
std::string objectName(std::uint32_t objectId)
{
    CMediaObject* object = getObject(objectId);
    return object != nullptr ? object->getName() : std::string();
}

gpointer mainLoopThread(gpointer data)
{
    // The loop was made on context_ in startMainLoop, so the bus watches attached there are
    // dispatched on this thread.
    auto* loop = static_cast<GMainLoop*>(data);
    GMainContext* context = g_main_loop_get_context(loop);
    // Made the thread default for the run and popped again after it, leaving the thread's default
    // stack as it was.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    return nullptr;
}

gboolean quitLoop(gpointer data)
{
    // Runs inside the loop through g_main_context_invoke; G_SOURCE_REMOVE makes it run once.
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

} // namespace

// ---- end-of-stream waiter ------------------------------------------------------------------

void CEosWaiter::signal(int state, GstObject* source)
{
    // Called from busHandler on "mainloop" with state 1 on EOS; all waiting threads wake and
    // recheck their state under the mutex.
    std::lock_guard<std::mutex> guard(mutex_);
    source_ = source;
    state_ = state;
    cond_.notify_all();
}

// Returns at once when the state was signalled before the call; ms is a limit in milliseconds,
// e.g. stopConnection waits up to 100 for state 1.
bool CEosWaiter::wait(int state, std::uint32_t ms)
{
    std::unique_lock<std::mutex> guard(mutex_);
    // On timeout state_ and source_ stay as they are and false is returned.
    if (!cond_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return state_ == state; }))
        return false;
    // A successful wait resets the state to 0, so the next wait needs a fresh signal.
    source_ = nullptr;
    state_ = 0;
    return true;
}

// ---- creation and destruction ----------------------------------------------------------------

CVideoGst_impl* CVideoGst_impl::instance()
{
    // Null before createVideo succeeds and after destroyVideo.
    return s_video;
}

// Only stores logger and settings; the locks, the main loop and the codec registry are set up by
// createVideo afterwards.
CVideoGst_impl::CVideoGst_impl(CLoggerInterface* logger, const CVideoSettings& settings)
    : logger_(logger)
    , settings_(settings)
{
}

// Frees no GStreamer resources itself; destroyVideo releases them before deleting the object.
CVideoGst_impl::~CVideoGst_impl() = default;

bool CVideoGst_impl::startMainLoop()
{
    // Context and loop exist before the thread, so a quit can never come before the run.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    // On failure context_ and loop_ stay set, and stopMainLoop still unrefs them because it checks
    // each one apart from thread_.
    thread_ = g_thread_try_new("mainloop", &mainLoopThread, loop_, &error);
    if (thread_ == nullptr) {
        logError(logger_, "Thread create failed: %s",
                 error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        return false;
    }
    return true;
}

void CVideoGst_impl::stopMainLoop()
{
    // Without a thread there is nothing to quit or join, but the loop and context made before it
    // are still released.
    if (thread_ != nullptr) {
        // Run inside the loop, so the quit cannot be lost before the loop starts running.
        g_main_context_invoke(context_, &quitLoop, loop_);
        // Joined before the loop and context are unreffed, so the thread never runs on a freed
        // loop.
        g_thread_join(thread_);
        thread_ = nullptr;
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }
    if (context_ != nullptr) {
        g_main_context_unref(context_);
        context_ = nullptr;
    }
}

CVideoInterface* createVideo(CSystem* system, const CVideoSettings& settings)
{
    // A null system gives a null logger, which every log call here is handed as is.
    CLoggerInterface* logger = system != nullptr ? system->getLogger() : nullptr;
    if (s_video != nullptr) {
        logError(logger, "Video object already initialised");
        return nullptr;
    }
    auto* video = new CVideoGst_impl(logger, settings);
    // The locks exist before anything else, so every later lookup through findElement or findPipe
    // can lock them.
    video->elementsLock_ = std::make_unique<CLock>(logger, CLock::SIMPLE_MUTEX, "VideoElementsMap");
    video->pipesLock_ = std::make_unique<CLock>(logger, CLock::SIMPLE_MUTEX, "VideoPipeMap");

    GError* error = nullptr;
    // Initialised without command-line arguments; on failure the half-made object is deleted and
    // no instance is set.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        logError(logger, "Could not initialize GStreamer");
        if (error != nullptr)
            logError(logger, "  reason: %s!", error->message);
        g_clear_error(&error);
        delete video;
        return nullptr;
    }
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    // The version text is freed on both the failure and the success path.
    gchar* versionText = gst_version_string();
    if (!CGstHelper::versionAccepted(major, minor, micro, nano)) {
        logError(logger, "Wrong GST version: %s (linked %d.%d.%d) need at least %d.%d.%d!",
                 versionText, GST_VERSION_MAJOR, GST_VERSION_MINOR, GST_VERSION_MICRO, 1, 2, 3);
        g_free(versionText);
        delete video;
        return nullptr;
    }
    logInfo(logger, "Video enabled, GST version: %s (linked %d.%d.%d)", versionText,
            GST_VERSION_MAJOR, GST_VERSION_MINOR, GST_VERSION_MICRO);
    g_free(versionText);

    // Without the thread bus messages are never dispatched; the subsystem works all the same.
    video->startMainLoop();
    // The codec registry is made after the main loop has been started.
    video->codecs_ = std::make_unique<CGstCodecFactoryRegistry>(logger);
    // Published only here, so every failure above leaves s_video null and a later createVideo may
    // try again.
    s_video = video;
    return video;
}

void destroyVideo(CVideoInterface* videoInterface)
{
    auto* video = static_cast<CVideoGst_impl*>(videoInterface);
    // Anything but the current instance, or null, is ignored.
    if (video == nullptr || video != s_video)
        return;
    // Every started list is stopped before its pipeline goes.
    std::vector<std::string> names;
    // Names are copied first because stopConnection erases entries from connections_.
    for (const auto& entry : video->connections_)
        names.push_back(entry.first);
    for (const std::string& name : names)
        video->stopConnection(name);

    // The devices are owned by the instance and deleted here; getDevices hands out only their
    // pointers.
    video->codecs_.reset();
    for (CVideoDevice* device : video->devices_)
        delete device;
    video->devices_.clear();
    {
        CLockGuard guard(video->pipesLock_.get());
        if (!video->pipes_.empty()) {
            logWarning(video->logger_, "pPipemap is not empty!");
            // Several names can map to the same Pipe, so they are gathered in a set and each Pipe
            // is destroyed once.
            std::set<CVideoGst_impl::Pipe*> pipes;
            for (const auto& entry : video->pipes_)
                pipes.insert(entry.second);
            video->pipes_.clear();
            for (CVideoGst_impl::Pipe* pipe : pipes)
                video->destroyPipe(pipe);
        }
    }
    // Stopped only after every Pipe and its watch is destroyed; joining the thread means no
    // dispatch is still under way.
    video->stopMainLoop();
    // Pad references of links still left: the tee pad from gst_element_request_pad and the queue
    // pad from gst_element_get_static_pad.
    for (const auto& entry : video->links_) {
        gst_object_unref(entry.second.teePad);
        gst_object_unref(entry.second.queuePad);
    }
    video->links_.clear();
    // Pipelines whose own reference was never dropped by releasePipeName or rmGstSnkCon are
    // stopped and unreffed here.
    for (GstElement* pipeline : video->ownPipelines_) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    video->ownPipelines_.clear();
    {
        CLockGuard guard(video->elementsLock_.get());
        // Drops the reference taken through ownReference in addElement for each registered
        // element.
        for (const auto& entry : video->elements_) {
            if (entry.second->getGstElement() != nullptr)
                gst_object_unref(entry.second->getGstElement());
        }
        video->elements_.clear();
    }
    s_video = nullptr;
    delete video;
}

// ---- the interface ---------------------------------------------------------------------------

std::list<CVideoDevice*> CVideoGst_impl::getDevices()
{
    // Returns a copy of the list; the devices stay owned by the instance.
    return devices_;
}

// Always fails; only whole lists are connected, through connect or start.
bool CVideoGst_impl::connectPorts(std::uint32_t, std::uint32_t)
{
    logError(logger_, "connect of single PortIds is currently not supported, use "
                      "CMediaConnections for disconnect!");
    return false;
}

// Always fails; disconnect and stop work on whole lists by name.
bool CVideoGst_impl::disconnectPorts(std::uint32_t, std::uint32_t)
{
    logError(logger_, "disconnect of single PortIds is currently not supported, use "
                      "CMediaConnections for disconnect!");
    return false;
}

bool CVideoGst_impl::connect(CMediaConnections& connections)
{
    // An inactive list succeeds without linking anything; an active one is started.
    return connections.isActive() ? start(connections) : true;
}

bool CVideoGst_impl::disconnect(CMediaConnections& connections)
{
    // Same work as stop, without its trace line.
    return stopConnection(connections.getName());
}

bool CVideoGst_impl::stop(CMediaConnections& connections)
{
    logTrace(logger_, "stop %s", connections.getName().c_str());
    return stopConnection(connections.getName());
}

bool CVideoGst_impl::stopConnections(CMediaConnections& connections)
{
    return stop(connections);
}

// ---- the element registry ----------------------------------------------------------------------

bool CVideoGst_impl::addElement(CGstObject* object, std::uint32_t objectId)
{
    // Rejects a null object, object id 0 and an object without a GStreamer element.
    if (object == nullptr || objectId == 0 || object->getGstElement() == nullptr)
        return false;
    {
        CLockGuard guard(elementsLock_.get());
        // An id already present returns true without taking another reference, even when a
        // different object is passed.
        if (elements_.count(objectId) != 0)
            return true;
        // One reference per registered id, released by removeElement or destroyVideo.
        ownReference(object->getGstElement());
        elements_[objectId] = object;
    }
    // Logged after the lock is released; getObject and objectName look the object up afresh.
    logDebug(logger_, "Object %p ('%s') with ObjId %u added to VideoManager",
             static_cast<void*>(getObject(objectId)), objectName(objectId).c_str(), objectId);
    return true;
}

void CVideoGst_impl::removeElement(std::uint32_t objectId)
{
    CGstObject* object = findElement(objectId);
    if (object == nullptr) {
        logError(logger_, "No element found with ObjId %u in VideoManager", objectId);
        return;
    }
    // Every started list whose pairs touch one of the object's ports stops first, so the
    // element leaves its pipeline whole.
    std::vector<std::string> users;
    // Users are gathered first because stopConnection erases entries from connections_.
    for (const auto& entry : connections_) {
        for (const PortPair& pair : entry.second) {
            if (getPortOwnerId(pair.first) == objectId || getPortOwnerId(pair.second) == objectId) {
                users.push_back(entry.first);
                break;
            }
        }
    }
    for (const std::string& name : users)
        stopConnection(name);
    GstElement* element = object->getGstElement();
    // The element is stopped before it leaves the registry and its registry reference is dropped.
    gst_element_set_state(element, GST_STATE_NULL);
    {
        CLockGuard guard(elementsLock_.get());
        elements_.erase(objectId);
    }
    logDebug(logger_, "Object %p ('%s') with ObjId %u removed from VideoManager",
             static_cast<void*>(getObject(objectId)), objectName(objectId).c_str(), objectId);
    // Dropped last, after the log line; the CGstObject itself is not deleted here.
    gst_object_unref(element);
}

CGstObject* CVideoGst_impl::findElement(std::uint32_t objectId)
{
    // Each lookup takes the lock on its own; the returned pointer is used after the lock is
    // released.
    CLockGuard guard(elementsLock_.get());
    auto it = elements_.find(objectId);
    return it != elements_.end() ? it->second : nullptr;
}

CVideoGst_impl::Pipe* CVideoGst_impl::findPipe(const std::string& name)
{
    // Same pattern as findElement, under the pipe lock.
    CLockGuard guard(pipesLock_.get());
    auto it = pipes_.find(name);
    return it != pipes_.end() ? it->second : nullptr;
}

std::size_t CVideoGst_impl::linkUsers(std::uint32_t source, std::uint32_t sink) const
{
    // The number of list names sharing the link from source to sink; 0 when the pair is not
    // linked.
    auto it = links_.find({source, sink});
    return it != links_.end() ? it->second.names.size() : 0;
}

GstElement* CVideoGst_impl::portElement(std::uint32_t portId) const
{
    // The tee or queue made for the port by crGstSrcCon or crGstSnkCon, or null for a port with
    // neither.
    auto it = ports_.find(portId);
    return it != ports_.end() ? it->second.element : nullptr;
}

// ---- pipelines -------------------------------------------------------------------------------

GstElement* CVideoGst_impl::pipelineFor(GstElement* sourceElement, const std::string& name)
{
    GstElement* pipeline = nullptr;
    Pipe* pipe = nullptr;
    // A source element that already has a parent is taken to be in that pipeline, so every pair
    // from it shares one pipeline.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(sourceElement));
    if (parent != nullptr) {
        pipeline = GST_ELEMENT(parent);
        logDebug(logger_, "  using pipeline '%s' of src-object %s for connection '%s'",
                 GST_ELEMENT_NAME(pipeline), GST_ELEMENT_NAME(sourceElement), name.c_str());
        // Null for a pipeline not made here, which then gets no Pipe and only the warning below.
        pipe = static_cast<Pipe*>(g_object_get_data(G_OBJECT(pipeline), "CGstPipe"));
        // gst_object_get_parent returned a reference of its own; only that one is dropped here.
        gst_object_unref(parent); // the pipeline keeps its own reference
    } else {
        logDebug(logger_, "  creating new pipeline '%s'", name.c_str());
        // The new pipeline is named after the list, e.g. list "cam" gives pipeline "cam".
        pipeline = gst_pipeline_new(name.c_str());
        if (pipeline == nullptr)
            return nullptr;
        // The "own" reference, dropped when the pipeline becomes empty in releasePipeName or
        // rmGstSnkCon, or in destroyVideo.
        ownReference(pipeline);
        ownPipelines_.insert(pipeline);
        pipe = new Pipe;
        pipe->pipeline = pipeline;
        // If the pipeline is finalised first, GObject sets pipe->pipeline to null, which the stop
        // and start paths check.
        g_object_add_weak_pointer(G_OBJECT(pipeline), reinterpret_cast<gpointer*>(&pipe->pipeline));
        pipe->eos = std::make_shared<CEosWaiter>();
        // Attached to the pipeline, so a later pipelineFor from any source in it finds the same
        // Pipe.
        g_object_set_data(G_OBJECT(pipeline), "CGstPipe", pipe);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        pipe->watch = gst_bus_create_watch(bus);
        gst_object_unref(bus);
        // The watch data holds a second reference on the pipeline, released in freeWatchData when
        // the watch is destroyed.
        auto* data = new WatchData{this, GST_ELEMENT(gst_object_ref(pipeline)), pipe->eos};
        g_source_set_callback(pipe->watch, G_SOURCE_FUNC(&busHandler), data,
                              &freeWatchData);
        handOver(data);
        // Attached to the loop's context, so busHandler runs on "mainloop"; when that thread could
        // not be made, messages are never dispatched.
        g_source_attach(pipe->watch, context_);
        const std::string debug = nukDebug();
        if (debug == "4" || debug == "5")
            pipe->deepNotify = g_signal_connect(pipeline, "deep-notify",
                                                G_CALLBACK(gst_object_default_deep_notify),
                                                nullptr);
    }
    if (pipe != nullptr) {
        CLockGuard guard(pipesLock_.get());
        // emplace keeps an existing mapping, so the second and later pairs of one list do not add
        // its name to names again.
        if (pipes_.emplace(name, pipe).second)
            pipe->names.push_back(name);
    } else {
        logWarning(logger_, "  pipeline %s has no Pipe-Object!", GST_ELEMENT_NAME(pipeline));
    }
    return pipeline;
}

void CVideoGst_impl::destroyPipe(Pipe* pipe)
{
    // The watch holds a reference on the pipeline, so it is alive here; the last reference
    // may go with the watch, on "mainloop" when a dispatch is under way.
    if (pipe->pipeline != nullptr) {
        // Only disconnected while the handler is still connected to the pipeline.
        if (pipe->deepNotify != 0
            && g_signal_handler_is_connected(pipe->pipeline, pipe->deepNotify))
            g_signal_handler_disconnect(pipe->pipeline, pipe->deepNotify);
        // Cleared so a later pipelineFor on the same pipeline finds no Pipe rather than a deleted
        // one.
        g_object_set_data(G_OBJECT(pipe->pipeline), "CGstPipe", nullptr);
        g_object_remove_weak_pointer(G_OBJECT(pipe->pipeline),
                                     reinterpret_cast<gpointer*>(&pipe->pipeline));
        pipe->pipeline = nullptr;
    }
    if (pipe->watch != nullptr) {
        // Detaches the watch; freeWatchData runs now or after a dispatch under way on "mainloop".
        g_source_destroy(pipe->watch);
        // Drops the reference from gst_bus_create_watch; callers have already removed the Pipe
        // from pipes_.
        g_source_unref(pipe->watch);
        pipe->watch = nullptr;
    }
    pipe->names.clear();
    delete pipe;
}

void CVideoGst_impl::releasePipeName(const std::string& name)
{
    // Called under pipesLock_, which destroyPipe below also runs under.
    CLockGuard guard(pipesLock_.get());
    auto it = pipes_.find(name);
    if (it == pipes_.end())
        return;
    Pipe* pipe = it->second;
    pipes_.erase(it);
    pipe->names.erase(std::remove(pipe->names.begin(), pipe->names.end(), name),
                      pipe->names.end());
    GstElement* pipeline = pipe->pipeline;
    // ownPipelines_.erase succeeds once per pipeline, so this and the same step in rmGstSnkCon
    // drop the own reference only once.
    if (pipeline != nullptr && GST_BIN_NUMCHILDREN(pipeline) == 0
        && ownPipelines_.erase(pipeline) != 0) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline); // the pipeline's own reference; the watch holds another
    }
    // The Pipe goes once no list name maps to it, even if its pipeline still has children.
    if (pipe->names.empty())
        destroyPipe(pipe);
}

bool CVideoGst_impl::addToPipeline(GstElement* pipeline, GstElement* element, const char* tag)
{
    // An element already in a bin counts as success only when that bin is this pipeline.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
    if (parent != nullptr) {
        const bool same = parent == GST_OBJECT(pipeline);
        gst_object_unref(parent);
        if (!same)
            logError(logger_, "  %s: element %s is in another pipeline", tag,
                     GST_ELEMENT_NAME(element));
        return same;
    }
    logTrace(logger_, "  %s: refcount of element (before connect) %s: %d", tag,
             GST_ELEMENT_NAME(element), CGstHelper::refCount(element));
    // Failure to add returns false without syncing the state.
    if (!gst_bin_add(GST_BIN(pipeline), element))
        return false;
    // Brings the new child to the pipeline's current state, so it joins a running pipeline without
    // a separate state change.
    gst_element_sync_state_with_parent(element);
    return true;
}

GstElement* CVideoGst_impl::crGstSrcCon(std::uint32_t portId, GstElement* source,
                                        GstElement* pipeline)
{
    // Named from the port id, e.g. port 7 gives tee "tee-7".
    GstElement* tee = CGstHelper::makeElement("tee", "%s%u", "tee-", portId);
    if (tee == nullptr) {
        logError(logger_, "  crGstSrcCon: no GstConnSrc.elem");
        return nullptr;
    }
    // The "src_%u" request template of the first tee made is kept and used by connectPair to
    // request pads on every tee.
    if (teeTemplate_ == nullptr)
        teeTemplate_ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(tee), "src_%u");
    logTrace(logger_, "  crGstSrcCon: refcount of element (before connect) %s: %d",
             GST_ELEMENT_NAME(tee), CGstHelper::refCount(tee));
    gst_bin_add(GST_BIN(pipeline), tee);
    gst_element_sync_state_with_parent(tee);
    // Registered before linking, so rmGstSrcCon on the failure path finds the tee and removes it.
    ports_[portId] = PortEntry{tee, {}};
    // The source is put into the pipeline unless it is already there, then linked to the tee.
    if (!addToPipeline(pipeline, source, "crGstSrcCon") || !gst_element_link(source, tee)) {
        logError(logger_, "  crGstSrcCon: cannot link %s to %s", GST_ELEMENT_NAME(source),
                 GST_ELEMENT_NAME(tee));
        rmGstSrcCon(portId, source);
        return nullptr;
    }
    gst_element_set_state(tee, GST_STATE_PLAYING);
    return tee;
}

GstElement* CVideoGst_impl::crGstSnkCon(std::uint32_t portId, GstElement* sink,
                                        GstElement* pipeline)
{
    // Named from the port id, e.g. port 9 gives queue "queue-9".
    GstElement* queue = CGstHelper::makeElement("queue", "%s%u", "queue-", portId);
    if (queue == nullptr) {
        logError(logger_, "  crGstSnkCon: no queue for PortId %u", portId);
        return nullptr;
    }
    logTrace(logger_, "  crGstSnkCon: refcount of element (before connect) %s: %d",
             GST_ELEMENT_NAME(queue), CGstHelper::refCount(queue));
    gst_bin_add(GST_BIN(pipeline), queue);
    gst_element_sync_state_with_parent(queue);
    // Registered before linking, so rmGstSnkCon on the failure path finds the queue and removes
    // it.
    ports_[portId] = PortEntry{queue, {}};
    // The sink is put into the pipeline unless it is already there, then linked behind the queue.
    if (!addToPipeline(pipeline, sink, "crGstSnkCon") || !gst_element_link(queue, sink)) {
        logError(logger_, "  crGstSnkCon: cannot link %s to %s", GST_ELEMENT_NAME(queue),
                 GST_ELEMENT_NAME(sink));
        rmGstSnkCon(portId, sink);
        return nullptr;
    }
    gst_element_set_state(queue, GST_STATE_PLAYING);
    return queue;
}

void CVideoGst_impl::rmGstSrcCon(std::uint32_t portId, GstElement* source)
{
    // Ports without a tee are only logged.
    auto it = ports_.find(portId);
    if (it == ports_.end()) {
        logError(logger_, "  rmGstSrcCon: PortId %u has no tee", portId);
        return;
    }
    GstElement* tee = it->second.element;
    // While the tee still feeds other sinks, the tee, its port entry and the source all stay.
    if (CGstHelper::elementIsLinked(logger_, tee, PADS_SOURCE)) {
        logTrace(logger_, "  rmGstSrcCon: element %s is still linked", GST_ELEMENT_NAME(source));
        return;
    }
    gst_element_set_state(tee, GST_STATE_NULL);
    // The source is paused before the unlink, so it does not push into a tee that is going away.
    gst_element_set_state(source, GST_STATE_PAUSED);
    gst_element_unlink(source, tee);
    logTrace(logger_, "  rmGstSrcCon: refcount of element (before remove) %s: %d",
             GST_ELEMENT_NAME(tee), CGstHelper::refCount(tee));
    // Removing the tee from its bin drops the bin's reference on it.
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(tee))) {
        gst_bin_remove(GST_BIN(parent), tee);
        gst_object_unref(parent);
    }
    ports_.erase(it);
    // A source still linked elsewhere stays in its pipeline and keeps its state.
    if (CGstHelper::elementIsLinked(logger_, source, PADS_ALL))
        return;
    gst_element_set_state(source, GST_STATE_NULL);
    logTrace(logger_, "  rmGstSrcCon: refcount of element (before remove) %s: %d",
             GST_ELEMENT_NAME(source), CGstHelper::refCount(source));
    // The source leaves its bin; the reference addElement took keeps the element itself.
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(source))) {
        gst_bin_remove(GST_BIN(parent), source);
        gst_object_unref(parent);
    }
    logTrace(logger_, "  rmGstSrcCon: refcount of element (after remove) %s: %d",
             GST_ELEMENT_NAME(source), CGstHelper::refCount(source));
}

void CVideoGst_impl::rmGstSnkCon(std::uint32_t portId, GstElement* sink)
{
    auto it = ports_.find(portId);
    if (it == ports_.end()) {
        logError(logger_, "  rmGstSnkCon: PortId %u has no queue", portId);
        return;
    }
    GstElement* queue = it->second.element;
    // While something still feeds the queue's sink pads, the queue, its port entry and the sink
    // all stay.
    if (CGstHelper::elementIsLinked(logger_, queue, PADS_SINK)) {
        logTrace(logger_, "  rmGstSnkCon: element %s is still linked", GST_ELEMENT_NAME(sink));
        return;
    }
    gst_element_set_state(queue, GST_STATE_NULL);
    gst_element_unlink(queue, sink);
    logTrace(logger_, "  rmGstSnkCon: refcount of element (before remove) %s: %d",
             GST_ELEMENT_NAME(queue), CGstHelper::refCount(queue));
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(queue))) {
        gst_bin_remove(GST_BIN(parent), queue);
        gst_object_unref(parent);
    }
    ports_.erase(it);
    // A sink still linked elsewhere stays in its pipeline.
    if (CGstHelper::elementIsLinked(logger_, sink, PADS_ALL))
        return;
    gst_element_set_state(sink, GST_STATE_NULL);
    logTrace(logger_, "  rmGstSnkCon: refcount of element (before remove) %s: %d",
             GST_ELEMENT_NAME(sink), CGstHelper::refCount(sink));
    // The reference on the parent is held until the end, so the pipeline stays valid while it is
    // checked below.
    GstObject* parent = gst_object_get_parent(GST_OBJECT(sink));
    if (parent == nullptr)
        return;
    gst_bin_remove(GST_BIN(parent), sink);
    logTrace(logger_, "  rmGstSnkCon: refcount of element (after remove) %s: %d",
             GST_ELEMENT_NAME(sink), CGstHelper::refCount(sink));
    GstElement* pipeline = GST_ELEMENT(parent);
    // When the sink was the last child of a pipeline made here, its own reference is dropped here
    // and releasePipeName skips it later.
    if (GST_BIN_NUMCHILDREN(pipeline) == 0 && ownPipelines_.erase(pipeline) != 0) {
        logTrace(logger_, "  rmGstSnkCon: pipeline %s is empty, removing! (refcount %d)",
                 GST_ELEMENT_NAME(pipeline), CGstHelper::refCount(pipeline) - 1);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline); // the pipeline's own reference
    }
    gst_object_unref(parent);
}

// ---- connecting and disconnecting pairs --------------------------------------------------------

bool CVideoGst_impl::connectPair(std::uint32_t source, std::uint32_t sink, const std::string& name)
{
    logDebug(logger_, "connect %d -> %d", static_cast<int>(source), static_cast<int>(sink));
    // An owner id of 0 means the port has no object; it is checked only after the shared-link case
    // below.
    const std::uint32_t sourceOwner = getPortOwnerId(source);
    const std::uint32_t sinkOwner = getPortOwnerId(sink);

    // A link for exactly this pair is shared rather than built twice; the list name joins its name
    // set.
    auto shared = links_.find({source, sink});
    if (shared != links_.end()) {
        if (!shared->second.names.insert(name).second)
            logDebug(logger_, "  already connected!");
        // The list uses the link's pipeline as well.
        if (CGstObject* object = findElement(sourceOwner))
            pipelineFor(object->getGstElement(), name);
        return true;
    }
    if (sourceOwner == 0 || sinkOwner == 0) {
        logError(logger_, "Cannot connect %d -> %d - no objects found for given PortIds!",
                 static_cast<int>(source), static_cast<int>(sink));
        return false;
    }
    CGstObject* sourceObject = findElement(sourceOwner);
    CGstObject* sinkObject = findElement(sinkOwner);
    if (sourceObject == nullptr || sinkObject == nullptr) {
        logError(logger_,
                 "  connect %d -> %d:  abortion because source and/orsink object is missing in "
                 "video manager!",
                 static_cast<int>(source), static_cast<int>(sink));
        return false;
    }
    GstElement* sourceElement = sourceObject->getGstElement();
    GstElement* sinkElement = sinkObject->getGstElement();
    // The pipeline of the source's parent, or a new one named after the list, registered in pipes_
    // under this name.
    GstElement* pipeline = pipelineFor(sourceElement, name);
    if (pipeline == nullptr) {
        logError(logger_, "Cannot connect %d -> %d - can't create pipeline '%s'!",
                 static_cast<int>(source), static_cast<int>(sink), name.c_str());
        return false;
    }
    // A sink port with a queue already has a source, so a second source for it is refused.
    if (ports_.count(sink) != 0) {
        logError(logger_,
                 "Cannot connect %d -> %d - sink is already active, n-to-1 connections are not "
                 "supported!",
                 static_cast<int>(source), static_cast<int>(sink));
        return false;
    }
    bool teeMade = false;
    auto sourcePort = ports_.find(source);
    // A source port that already has a tee fans out to one more sink through a new request pad on
    // it.
    GstElement* tee = sourcePort != ports_.end() ? sourcePort->second.element : nullptr;
    if (tee == nullptr) {
        tee = crGstSrcCon(source, sourceElement, pipeline);
        if (tee == nullptr)
            return false;
        teeMade = true;
    }
    GstElement* queue = crGstSnkCon(sink, sinkElement, pipeline);
    if (queue == nullptr) {
        // Only a tee made by this call is removed again; a tee shared with other links stays.
        if (teeMade)
            rmGstSrcCon(source, sourceElement);
        return false;
    }
    GstPad* queuePad = gst_element_get_static_pad(queue, "sink");
    if (gst_pad_is_linked(queuePad)) {
        const auto& peers = ports_[sink].peers;
        logError(logger_,
                 "  connect %d -> %d:  abortion because PortId of Sink is already linked (%d -> "
                 "%d) - fix given connection!",
                 static_cast<int>(source), static_cast<int>(sink),
                 peers.empty() ? 0 : static_cast<int>(*peers.begin()), static_cast<int>(sink));
        gst_object_unref(queuePad);
        return false;
    }
    // A fresh request pad from the tee's "src_%u" template for this link.
    GstPad* teePad = gst_element_request_pad(tee, teeTemplate_, nullptr, nullptr);
    logTrace(logger_, "  requested pad %p of %s (PortId %d)", static_cast<void*>(teePad),
             GST_ELEMENT_NAME(tee), static_cast<int>(source));
    logTrace(logger_, "  linking pads %p (Port %d Obj %d '%s') -> %p (Port %d Obj %d '%s')",
             static_cast<void*>(teePad), static_cast<int>(source), static_cast<int>(sourceOwner),
             objectName(sourceOwner).c_str(), static_cast<void*>(queuePad),
             static_cast<int>(sink), static_cast<int>(sinkOwner), objectName(sinkOwner).c_str());
    const GstPadLinkReturn result =
        teePad != nullptr ? gst_pad_link(teePad, queuePad) : GST_PAD_LINK_REFUSED;
    if (result != GST_PAD_LINK_OK) {
        logError(logger_, "Cannot connect Port %d -> Port %d (%s (%d))", static_cast<int>(source),
                 static_cast<int>(sink), linkReason(result), static_cast<int>(result));
        if (teePad != nullptr) {
            gst_element_release_request_pad(tee, teePad);
            gst_object_unref(teePad);
        }
        gst_object_unref(queuePad);
        // The queue goes first, so rmGstSrcCon then finds the tee without this link and removes it
        // only if no other sink uses it.
        rmGstSnkCon(sink, sinkElement);
        rmGstSrcCon(source, sourceElement);
        return false;
    }
    // The link keeps both pad references and this list as its first user, until disconnectPair or
    // destroyVideo releases them.
    links_[{source, sink}] = LinkEntry{teePad, queuePad, {name}};
    // Both ports record each other as peers; connectPair reads the sink's peers only for its log
    // line.
    ports_[source].peers.insert(sink);
    ports_[sink].peers.insert(source);
    logInfo(logger_, "connected %d -> %d", static_cast<int>(source), static_cast<int>(sink));
    return true;
}

bool CVideoGst_impl::disconnectPair(std::uint32_t source, std::uint32_t sink,
                                    const std::string& name)
{
    logDebug(logger_, "disconnect %d -> %d", static_cast<int>(source), static_cast<int>(sink));
    auto link = links_.find({source, sink});
    if (link == links_.end())
        return false;
    // How many lists share the link, read before any check below changes it.
    const std::size_t counter = link->second.names.size();
    const std::uint32_t sourceOwner = getPortOwnerId(source);
    const std::uint32_t sinkOwner = getPortOwnerId(sink);
    if (sourceOwner == 0 || sinkOwner == 0)
        return false;
    CGstObject* sourceObject = findElement(sourceOwner);
    CGstObject* sinkObject = findElement(sinkOwner);
    if (sourceObject == nullptr || sinkObject == nullptr)
        return false;
    logTrace(logger_, "  connection counter is %d", static_cast<int>(counter));
    auto sourcePort = ports_.find(source);
    auto sinkPort = ports_.find(sink);
    if (sourcePort == ports_.end() || sinkPort == ports_.end()) {
        logError(logger_, "  disconnect %d -> %d - PortIds not in PortMap!",
                 static_cast<int>(source), static_cast<int>(sink));
        return false;
    }
    // While other lists still use the link, only this name is dropped and the pads stay linked;
    // e.g. "A" and "B" on 1 -> 2, stopping "A" leaves "B".
    if (counter > 1) {
        link->second.names.erase(name);
        return true;
    }
    if (counter == 0) {
        logError(logger_, "  disconnect %d -> %d - connection counter is 0!",
                 static_cast<int>(source), static_cast<int>(sink));
        return false;
    }
    GstElement* tee = sourcePort->second.element;
    GstPad* teePad = link->second.teePad;
    GstPad* queuePad = link->second.queuePad;
    logTrace(logger_, "  unlinking pads %p (Port %d Obj %d '%s') -> %p (Port %d Obj %d '%s')",
             static_cast<void*>(teePad), static_cast<int>(source), static_cast<int>(sourceOwner),
             objectName(sourceOwner).c_str(), static_cast<void*>(queuePad),
             static_cast<int>(sink), static_cast<int>(sinkOwner), objectName(sinkOwner).c_str());
    // A failed unlink is returned as false but the teardown below runs all the same.
    const bool unlinked = gst_pad_unlink(teePad, queuePad) != FALSE;
    logTrace(logger_, "  releasing pad %p of %s (PortId %d)", static_cast<void*>(teePad),
             GST_ELEMENT_NAME(tee), static_cast<int>(source));
    // The tee's request pad is given back, then both references the link held are dropped.
    gst_element_release_request_pad(tee, teePad);
    gst_object_unref(teePad);
    gst_object_unref(queuePad);
    // The link and peers are cleared before the removals, so the tee and queue are seen as free of
    // this link.
    links_.erase(link);
    sourcePort->second.peers.erase(sink);
    sinkPort->second.peers.erase(source);
    // Source side first, then sink side; each removes its element only when nothing else is linked
    // to it.
    rmGstSrcCon(source, sourceObject->getGstElement());
    rmGstSnkCon(sink, sinkObject->getGstElement());
    return unlinked;
}

// ---- connection lists ------------------------------------------------------------------------

bool CVideoGst_impl::start(CMediaConnections& connections)
{
    const std::string& name = connections.getName();
    logTrace(logger_, "start %s", name.c_str());
    const auto& pairs = connections.getConnections();
    // An empty list fails without linking anything.
    if (pairs.empty())
        return false;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!connectPair(pairs[i].first, pairs[i].second, name)) {
            logError(logger_, "  cannot connect %d -> %d", static_cast<int>(pairs[i].first),
                     static_cast<int>(pairs[i].second));
            // What this start connected is taken down again, so nothing is left that no
            // stop could reach.
            if (i > 0) {
                // Records only the pairs connected so far, e.g. when the third of three fails (i =
                // 2) the first two, so stopConnection undoes just those.
                connections_[name] = std::vector<PortPair>(pairs.begin(), pairs.begin() + i);
                stopConnection(name);
            } else {
                // The first pair failed, so nothing was linked, but pipelineFor may already have
                // mapped the name; that mapping is released.
                releasePipeName(name);
            }
            return false;
        }
    }
    // Replaces any earlier entry under the same name.
    connections_[name] = pairs;
    Pipe* pipe = findPipe(name);
    // Without a Pipe for the name, or when the pipeline does not reach PLAYING through
    // setStateAndWait with a limit of 500, the list is stopped again.
    if (pipe != nullptr && pipe->pipeline != nullptr
        && CGstHelper::setStateAndWait(pipe->pipeline, GST_STATE_PLAYING, 500))
        return true;
    logError(logger_, "  cannot start connection %s, disconnecting again", name.c_str());
    stopConnection(name);
    return false;
}

bool CVideoGst_impl::stopConnection(const std::string& name)
{
    auto entry = connections_.find(name);
    if (entry == connections_.end()) {
        logWarning(logger_, "stop: did not find connection named '%s' - ignoring.", name.c_str());
        // An unknown name counts as already stopped.
        return true;
    }
    // Copied because the entry is erased before this method returns.
    const std::vector<PortPair> pairs = entry->second;
    // An empty list fails and its entry stays in the table.
    if (pairs.empty())
        return false;
    Pipe* pipe = findPipe(name);
    if (pipe != nullptr && pipe->pipeline != nullptr) {
        GstElement* pipeline = pipe->pipeline;
        logTrace(logger_, "stop: refcount of pipeline (before disconnect): %d - "
                          "MediaConnectionCount: %d",
                 CGstHelper::refCount(pipeline), static_cast<int>(pipe->names.size()));
        // EOS is sent only when this list is the last one using the pipeline; shared pipelines
        // keep running.
        if (pipe->names.size() == 1) {
            // The last user: let the data drain before the pipeline is taken apart.
            logTrace(logger_, "sending EOS on %s", GST_ELEMENT_NAME(pipeline));
            if (!gst_element_send_event(pipeline, gst_event_new_eos()))
                logWarning(logger_, " EOS event was not handled by %s", GST_ELEMENT_NAME(pipeline));
            // Waits up to 100 milliseconds for busHandler to signal state 1; a timeout is only
            // warned and the stop goes on.
            if (!pipe->eos->wait(1, 100))
                logWarning(logger_, " EOS event was not handled by %s (timeout)",
                           GST_ELEMENT_NAME(pipeline));
        }
    }
    // A pair that cannot be disconnected does not keep the others linked, nor the list in
    // the table, where no later stop could get past it.
    bool all = true;
    for (const PortPair& pair : pairs) {
        if (!disconnectPair(pair.first, pair.second, name)) {
            logError(logger_, "Cannot disconnect %d -> %d", static_cast<int>(pair.first),
                     static_cast<int>(pair.second));
            all = false;
        }
    }
    // The list leaves the table even when some pairs failed, so a later stop does not meet it
    // again.
    connections_.erase(name);
    // May drop the pipeline's own reference and delete its Pipe once no list maps to it.
    releasePipeName(name);
    return all;
}

// ---- bus messages ------------------------------------------------------------------------------

gboolean CVideoGst_impl::busHandler(GstBus*, GstMessage* message, gpointer data)
{
    auto* watch = static_cast<WatchData*>(data);
    // Runs on "mainloop"; takeOver here and handOver before returning bracket each use of the
    // watch data.
    takeOver(watch);
    CLoggerInterface* logger = watch->video->logger_;
    GstElement* pipeline = watch->pipeline;
    GstObject* source = GST_MESSAGE_SRC(message);
    const char* sourceName = source != nullptr ? GST_OBJECT_NAME(source) : "(NULL)";
    // With NUK_DEBUG set to "5" every bus message is dumped as well.
    if (std::strcmp(nukDebug(), "5") == 0)
        CGstHelper::dumpBusMessage(source, message);

    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        logDebug(logger, "%s: Got EOS from element %s.", GST_ELEMENT_NAME(pipeline), sourceName);
        // State 1 is the value stopConnection waits for after sending EOS.
        watch->eos->signal(1, source);
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        // Error messages are only logged; the pipeline's state is left as it is.
        gst_message_parse_error(message, &error, &debug);
        gchar* path = source != nullptr ? gst_object_get_path_string(source) : nullptr;
        logError(logger, "ERROR: from element %s: %s", path != nullptr ? path : "(NULL)",
                 error != nullptr ? error->message : "");
        logDebug(logger, "Additional debug info:\n%s\n---", debug != nullptr ? debug : "");
        g_free(path);
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, &error, &debug);
        gchar* path = source != nullptr ? gst_object_get_path_string(source) : nullptr;
        logWarning(logger, "%s: WARNING: from element %s: %s", sourceName,
                   path != nullptr ? path : "(NULL)", error != nullptr ? error->message : "");
        if (debug != nullptr)
            logWarning(logger, "Additional debug info:\n%s\n---\n", debug);
        g_free(path);
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    case GST_MESSAGE_STATE_CHANGED:
        // Only state changes of the pipeline itself are logged and dumped, not those of its
        // children.
        if (source == GST_OBJECT(pipeline)) {
            GstState oldState, newState;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            logDebug(logger, "%s: pipeline state changed from %s to %s.",
                     GST_ELEMENT_NAME(pipeline), gst_element_state_get_name(oldState),
                     gst_element_state_get_name(newState));
            // The dump name is the pipeline name with ':' replaced by '_' plus the two states,
            // e.g. "cam:1" from PAUSED to PLAYING gives "cam_1.PAUSED_PLAYING".
            std::string dotName = GST_ELEMENT_NAME(pipeline);
            std::replace(dotName.begin(), dotName.end(), ':', '_');
            dotName += std::string(".") + gst_element_state_get_name(oldState) + "_"
                       + gst_element_state_get_name(newState);
            // GStreamer writes this graph only when GST_DEBUG_DUMP_DOT_DIR is set.
            GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN(pipeline), GST_DEBUG_GRAPH_SHOW_ALL,
                                              dotName.c_str());
        }
        break;
    case GST_MESSAGE_CLOCK_LOST:
        logDebug(logger, "%s: Clock lost", GST_ELEMENT_NAME(pipeline));
        break;
    case GST_MESSAGE_LATENCY:
        logDebug(logger, "%s: Redistribute latency...", GST_ELEMENT_NAME(pipeline));
        // Latency is recalculated for the whole pipeline, whichever element posted the message.
        gst_bin_recalculate_latency(GST_BIN(pipeline));
        break;
    case GST_MESSAGE_ASYNC_START: {
        GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        GstState next = GST_STATE_VOID_PENDING;
        if (source != nullptr && GST_IS_ELEMENT(source)) {
            // The state fields are read under the object lock so the three values match; a source
            // that is not an element keeps the void-pending values.
            GST_OBJECT_LOCK(source);
            current = GST_STATE(source);
            next = GST_STATE_NEXT(source);
            pending = GST_STATE_PENDING(source);
            GST_OBJECT_UNLOCK(source);
        }
        logDebug(logger, "GST_MESSAGE_ASYNC_START of %s: oldstate %s to %s (pending %s)",
                 sourceName, gst_element_state_get_name(current),
                 gst_element_state_get_name(next), gst_element_state_get_name(pending));
        break;
    }
    default:
        break;
    }
    handOver(watch);
    // TRUE keeps the watch attached, so it is removed only when destroyPipe destroys it.
    return TRUE;
}

} // namespace nukMedia
