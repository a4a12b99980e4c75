#pragma once
// The video codec layer: a factory per codec name that streams find through the registry,
// the software JPEG codec, and a codec instance per stream that owns its encoder or decoder
// and steers the JPEG quality towards a target bit rate.

#include "gst_helper.h"

#include <nukmedia/video.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nukMedia {

class CLoggerInterface;

// Steers the JPEG quality towards a number of bytes per frame (integer arithmetic).
struct CBitrateController
{
    std::int64_t targetBytesPerFrame = 0; // 0: inactive
    std::int32_t gain = 1;
    std::int32_t divisor = 4;
    std::int64_t accumulatedError = 0;
    std::int32_t baseQuality = 40;
    std::int64_t lastStep = 0;
    std::int32_t currentQuality = 40;
    std::int32_t appliedQuality = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Restarts for a new picture format; `bitrateKbit` per second at num/den frames per
    // second.
    void restart(std::int64_t bitrateKbit, std::int32_t width, std::int32_t height,
                 std::int32_t fpsNumerator, std::int32_t fpsDenominator, std::int32_t quality);
    // One encoded frame of `size` bytes.
    void step(std::int64_t size);
};

class CGstCodecInstance
{
public:
    virtual ~CGstCodecInstance() = default;
    virtual GstElement* getElement() { return nullptr; }
    virtual std::string getMimeType() { return "image/jpeg"; }
    virtual int onBuffer(std::int64_t) { return 1; }
    virtual int onCaps(int, int, int, int) { return 1; }
};

class CGstCodecInstanceJPEGSW final : public CGstCodecInstance
{
public:
    CGstCodecInstanceJPEGSW(CLoggerInterface* logger, const CCodecMJPEGSettings& settings,
                            std::uint32_t direction, const std::string& streamName);
    ~CGstCodecInstanceJPEGSW() override;
    GstElement* getElement() override { return element_; }
    int onBuffer(std::int64_t size) override;
    int onCaps(int width, int height, int fpsNumerator, int fpsDenominator) override;
    const CBitrateController& controller() const { return controller_; }

private:
    static GstPadProbeReturn bufferProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn eventProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    // A new segment on the encoder's output: the bit-rate control restarts for its caps.
    void onSegment(GstPad* pad);

    CLoggerInterface* logger_;
    CCodecMJPEGSettings settings_;
    CBitrateController controller_;
    GstElement* element_ = nullptr; // our reference; the stream's bin holds another
    std::int64_t targetBitrate_ = 0;
    gulong bufferProbeId_ = 0;
    gulong eventProbeId_ = 0;
};

class CGstCodec
{
public:
    virtual ~CGstCodec() = default;
    virtual bool init(const CCodecMJPEGSettings& settings) = 0;
    virtual CGstCodecInstance* createInstance(std::uint32_t direction,
                                              const std::string& streamName) = 0;
    virtual int getCapabilities() = 0;
};

class CGstCodecJPEGSW final : public CGstCodec
{
public:
    CGstCodecJPEGSW(CLoggerInterface* logger, const std::string& name);
    bool init(const CCodecMJPEGSettings& settings) override;
    CGstCodecInstance* createInstance(std::uint32_t direction,
                                      const std::string& streamName) override;
    int getCapabilities() override { return capabilities_; }

private:
    CLoggerInterface* logger_;
    CCodecMJPEGSettings settings_;
    bool initialised_ = false;
    std::string name_;
    int capabilities_ = 0; // 1 encoder, 2 decoder
};

class CGstCodecFactory
{
public:
    virtual ~CGstCodecFactory() = default;
    virtual bool init(const CCodecMJPEGSettings& settings) = 0;
    virtual CGstCodecInstance* createInstance(std::uint32_t direction,
                                              const std::string& streamName) = 0;
    virtual GstElement* createPayloader(std::uint32_t direction, const std::string& streamName) = 0;
    virtual std::string getEncodingName() = 0;
    std::string getName() const { return name_; }
    std::int32_t getPayloadType(std::uint32_t direction) const;

protected:
    CGstCodecFactory(CLoggerInterface* logger, const std::string& name)
        : logger_(logger)
        , name_(name)
    {
    }
    CLoggerInterface* logger_;
    bool initialised_ = false;
    std::int32_t mediaKind_ = 0;
    std::int32_t codecType_ = 0;
    std::string implementation_;
    std::int32_t rxPayloadType_ = 0;
    std::int32_t txPayloadType_ = 0;
    std::string name_;
};

class CGstCodecFactoryMjpeg final : public CGstCodecFactory
{
public:
    CGstCodecFactoryMjpeg(CLoggerInterface* logger, const std::string& name)
        : CGstCodecFactory(logger, name)
    {
    }
    bool init(const CCodecMJPEGSettings& settings) override;
    CGstCodecInstance* createInstance(std::uint32_t direction,
                                      const std::string& streamName) override;
    GstElement* createPayloader(std::uint32_t direction, const std::string& streamName) override;
    std::string getEncodingName() override { return "JPEG"; }

private:
    std::unique_ptr<CGstCodecJPEGSW> codec_;
};

// Factories by name, owned; one per video subsystem.
class CGstCodecFactoryRegistry
{
public:
    explicit CGstCodecFactoryRegistry(CLoggerInterface* logger)
        : logger_(logger)
    {
    }
    CGstCodecFactory* find(const std::string& name);
    // Replaces an earlier factory of the same name.
    void add(std::unique_ptr<CGstCodecFactory> factory);
    void remove(const std::string& name);
    CLoggerInterface* getLogger() const { return logger_; }

private:
    CLoggerInterface* logger_;
    std::map<std::string, std::unique_ptr<CGstCodecFactory>> factories_;
};

} // namespace nukMedia
