#pragma once
// The video subsystem on GStreamer: the registry of the video objects' elements, the
// pipelines that join them for connection lists, and the thread "mainloop" that runs the
// subsystem's own GLib main context for the pipelines' bus watches.

#include "gst_helper.h"

#include <nukmedia/video.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nukMedia {

class CLock;
class CGstCodecFactoryRegistry;

// Made by the system object; null when GStreamer cannot be used or one exists already.
CVideoInterface* createVideo(CSystem* system, const CVideoSettings& settings);
void destroyVideo(CVideoInterface* video);

// The end-of-stream rendezvous between a stopping thread and "mainloop".
class CEosWaiter
{
public:
    void signal(int state, GstObject* source);
    // Waits until the state is reached, at most `ms`; resets it on success.
    bool wait(int state, std::uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    GstObject* source_ = nullptr;
    int state_ = 0;
};

class CVideo_impl : public CVideoInterface
{
};

class CVideoGst_impl final : public CVideo_impl
{
public:
    // The live subsystem, or null.
    static CVideoGst_impl* instance();

    std::list<CVideoDevice*> getDevices() override;
    CVideoSettings getSettings() override { return settings_; }
    bool connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) override;
    bool connect(CMediaConnections& connections) override;
    bool disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) override;
    bool stopConnection(const std::string& name) override;
    bool disconnect(CMediaConnections& connections) override;
    bool start(CMediaConnections& connections) override;
    bool stop(CMediaConnections& connections) override;
    bool stopConnections(CMediaConnections& connections) override;

    // Registers an object's element under its object id; the registry holds a reference.
    bool addElement(CGstObject* object, std::uint32_t objectId);
    // Stops every started list that uses the object's ports, then drops the registration.
    void removeElement(std::uint32_t objectId);

    CLoggerInterface* getLogger() const { return logger_; }
    // The GLib context that "mainloop" runs; watches of the video objects attach here.
    GMainContext* getContext() const { return context_; }
    CGstCodecFactoryRegistry* getCodecRegistry() const { return codecs_.get(); }

    // For tests: the number of connection lists that use the link, 0 when not linked.
    std::size_t linkUsers(std::uint32_t sourcePortId, std::uint32_t sinkPortId) const;
    // For tests: the connection element (tee or queue) of a port, or null.
    GstElement* portElement(std::uint32_t portId) const;

    struct Pipe;

private:
    friend CVideoInterface* createVideo(CSystem*, const CVideoSettings&);
    friend void destroyVideo(CVideoInterface*);

    CVideoGst_impl(CLoggerInterface* logger, const CVideoSettings& settings);
    ~CVideoGst_impl() override;
    bool startMainLoop();
    void stopMainLoop();

    struct PortEntry
    {
        GstElement* element = nullptr; // the tee of a source port, the queue of a sink port
        std::set<std::uint32_t> peers;
    };
    struct LinkEntry
    {
        GstPad* teePad = nullptr;
        GstPad* queuePad = nullptr;
        std::set<std::string> names;
    };
    using PortPair = std::pair<std::uint32_t, std::uint32_t>;

    CGstObject* findElement(std::uint32_t objectId);
    GstElement* pipelineFor(GstElement* sourceElement, const std::string& name);
    Pipe* findPipe(const std::string& name);
    bool connectPair(std::uint32_t source, std::uint32_t sink, const std::string& name);
    bool disconnectPair(std::uint32_t source, std::uint32_t sink, const std::string& name);
    GstElement* crGstSrcCon(std::uint32_t portId, GstElement* source, GstElement* pipeline);
    GstElement* crGstSnkCon(std::uint32_t portId, GstElement* sink, GstElement* pipeline);
    void rmGstSrcCon(std::uint32_t portId, GstElement* source);
    void rmGstSnkCon(std::uint32_t portId, GstElement* sink);
    bool addToPipeline(GstElement* pipeline, GstElement* element, const char* tag);
    void destroyPipe(Pipe* pipe);
    // Takes the list's name off its pipe; an empty pipeline of ours and a pipe without
    // names go.
    void releasePipeName(const std::string& name);

    static gboolean busHandler(GstBus* bus, GstMessage* message, gpointer data);

    CLoggerInterface* logger_;
    CVideoSettings settings_;
    std::unique_ptr<CLock> elementsLock_;
    std::map<std::uint32_t, CGstObject*> elements_;
    std::unique_ptr<CLock> pipesLock_;
    std::map<std::string, Pipe*> pipes_;
    std::map<std::uint32_t, PortEntry> ports_;
    std::map<PortPair, LinkEntry> links_;
    std::map<std::string, std::vector<PortPair>> connections_;
    std::set<GstElement*> ownPipelines_;
    std::list<CVideoDevice*> devices_;
    GstPadTemplate* teeTemplate_ = nullptr;
    std::unique_ptr<CGstCodecFactoryRegistry> codecs_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GThread* thread_ = nullptr;
};

} // namespace nukMedia
