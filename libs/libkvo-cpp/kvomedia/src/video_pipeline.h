#pragma once
// One video path of the facade, built from media-library objects joined by one connection
// list: receive (door RTP into the client's renderer), send (camera or test source into RTP)
// or snapshot (camera or test source into the JPEG snapshot element).
//
// Threads: made, started, stopped and destroyed on the executer thread. The snapshot callback
// is called on the video subsystem's thread.

#include "kvomedia_mgr.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace nukMedia {
class CMediaConnections;
class CStream;
class CVideoScaler;
class CVideoSinkExternalGst;
class CVideoSnapshot;
class CVideoSnapshotCB;
class CVideoTestSrc;
} // namespace nukMedia

namespace kvoMedia {

class VideoPipeline : public KvoMediaMgr
{
public:
    enum Kind : std::int32_t { RECEIVE = 0, SEND = 1, SNAPSHOT = 2 };

    // Receive. The pipeline keeps a reference to the renderer for its whole life.
    VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                  const std::string& address, std::uint16_t port, std::int32_t codecType,
                  std::int32_t width, std::int32_t height, std::int64_t sinkTimeOffset,
                  bool sinkSync, GstElement* renderer);
    // Send.
    VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                  const std::string& address, std::uint16_t port, std::int32_t codecType,
                  std::uint32_t cameraPort, std::int32_t width, std::int32_t height,
                  std::uint32_t frameRate, bool useTestSource);
    // Snapshot: files go to `snapshotLocation`, a pattern with one integer conversion.
    VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                  nukMedia::CVideoSnapshotCB* snapshotCallback, const std::string& address,
                  std::uint16_t port, std::int32_t codecType, std::uint32_t cameraPort,
                  std::int32_t width, std::int32_t height, bool useTestSource,
                  const std::string& snapshotLocation);
    ~VideoPipeline() override;

    // 0 running, 1 failed (every object made on the way is released again).
    std::int32_t start();
    void stop();
    // 0 triggered, 1 failed.
    std::int32_t triggerSnapshot();
    std::string getCodecName() const;

    bool isRunning() const { return running_ != 0; }
    std::int32_t getKind() const { return kind_; }
    const std::string& getAddress() const { return address_; }
    std::uint16_t getPort() const { return port_; }

private:
    bool setupReceive(const std::string& id);
    bool setupSend(const std::string& id);
    bool setupSnapshot(const std::string& id);
    bool makeTestSource(const std::string& id);
    void releaseObjects();

    std::int32_t running_ = 0;
    nukMedia::CVideoSnapshotCB* pSnapshotCallback_ = nullptr;
    std::string address_;
    std::uint16_t port_ = 0;
    std::int32_t kind_ = RECEIVE;
    std::int32_t codecType_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::uint32_t frameRate_ = 0;
    bool useTestSource_ = false;
    std::int64_t sinkTimeOffset_ = 0;
    bool sinkSync_ = false;
    GstElement* pRenderer_ = nullptr;
    std::uint32_t cameraPort_ = 0;
    std::string snapshotLocation_;
    std::shared_ptr<nukMedia::CStream> pStream_;
    std::shared_ptr<nukMedia::CVideoSnapshot> pSnapshot_;
    std::shared_ptr<nukMedia::CVideoScaler> pScaler_;
    std::shared_ptr<nukMedia::CVideoSinkExternalGst> pExternalSink_;
    std::shared_ptr<nukMedia::CMediaConnections> pPipe_;
    std::shared_ptr<nukMedia::CVideoTestSrc> pTestSource_;
};

} // namespace kvoMedia
