// Hands-free objects: the hands-free processing of the sound-device layer on the device of a
// microphone channel and a speaker channel. Two different devices are joined into one
// virtual device ("Hf_device", with "Hf_dummy" for the reverse pair), and the wrapper maps
// connections to the two devices' ports onto the joined device.

#include "audio_internal.h"

#include "audio/pj_audiodevmanager.h"

#include <nukmedia/logger.h>
#include <nukmedia/wrapper_pj.h>

#include <handsfree/handsfree.h>

#include <algorithm>

namespace nukMedia {
namespace {

// Applies the settings to a device's virtual device; channels -1 leave them as they are.
bool applySettings(CLoggerInterface* logger, CAudioDevice_impl* device,
                   const CHandsfreeSettings& settings, int inputChannel, int outputChannel,
                   std::int32_t deviceMode)
{
    // Disabled settings succeed without touching the device.
    if (!settings.is_enabled)
        return true;
    if (device == nullptr || device->vad() == nullptr) {
        logError(logger, "There is not audio device object to set handsfree parameters on");
        return false;
    }
    // The device mode is only checked when channels are given; setSettings and the destructor pass
    // channels -1 and mode 0.
    if (inputChannel >= 0 && deviceMode != 0 && deviceMode != 1) {
        logError(logger, "Unknown value for device mode: %u", static_cast<unsigned>(deviceMode));
        return false;
    }
    // Starts from the library's default block and overlays the settings on it; a tail length of
    // zero or below is passed as 0.
    hfua_params block{};
    hfua_get_default_params(&block);
    handsfreeSettingsToBlock(settings, block);
    const unsigned tail = settings.aec_taillen > 0 ? static_cast<unsigned>(settings.aec_taillen) : 0;
    return SetVadHandsfreeParams(device->vad(), tail, inputChannel, outputChannel,
                                 static_cast<unsigned>(deviceMode), &block) ==
           sipstack::SS_SUCCESS;
}

// The audio device that owns a port, or null when the owner is something else.
CAudioDevice_impl* deviceOfPort(std::uint32_t portId)
{
    // The owner must have both the audio-device object type and the audio category before the
    // downcast.
    CMediaObject* owner = getPortObject(portId);
    if (owner == nullptr || owner->getObjectType() != OBJECT_TYPE_AUDIO_DEVICE ||
        owner->getCategory() != CATEGORY_AUDIO)
        return nullptr;
    return static_cast<CAudioDevice_impl*>(owner);
}

// Hands-free object made by CHandsfree::create: init picks the devices and channels and applies
// the settings; the destructor switches the processing off, removes the port mappings and deletes
// the devices it created.
class CHandsfree_impl final : public CHandsfree
{
public:
    CHandsfree_impl(const std::string& name, CSystem* system)
        : CHandsfree(name, system)
    {
    }
    ~CHandsfree_impl() override;

    bool init(std::uint32_t inputPortId, std::uint32_t outputPortId,
              const CHandsfreeSettings& settings);

    std::uint32_t getObjectType() const override { return OBJECT_TYPE_HANDSFREE; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    bool setSettings(const CHandsfreeSettings& settings) override;
    CHandsfreeSettings getSettings() override;
    std::uint32_t getOutputPortId() const override { return outputPortId_; }
    std::uint32_t getInputPortId() const override { return inputPortId_; }

private:
    bool joinDevices(CAudioDevice_impl* input, CAudioDevice_impl* output);
    void map(bool inputTable, std::uint32_t portId, std::uint32_t mappedPortId);

    std::uint32_t inputPortId_ = 0;
    std::uint32_t outputPortId_ = 0;
    CHandsfreeSettings settings_;
    CAudioDevice_impl* inputDevice_ = nullptr;
    CAudioDevice_impl* outputDevice_ = nullptr;
    CAudioDevice_impl* hfDevice_ = nullptr; // one of the two, or the joined device
    CAudioDevice_impl* joined_ = nullptr;   // "Hf_device" when two devices were joined
    CAudioDevice_impl* dummy_ = nullptr;    // "Hf_dummy"
    // Port ids whose input mapping this object added; the destructor removes each one.
    std::vector<std::uint32_t> mappedInputs_;
    // Port ids whose output mapping this object added; the destructor removes each one.
    std::vector<std::uint32_t> mappedOutputs_;
    // Set from the result of applying the settings in init; only then does the destructor switch
    // the processing off.
    bool applied_ = false;
};

// Resolves both owning devices, refuses devices whose sound port is open, checks that two
// different devices match in rate, frame length and channel count, finds each port's channel, then
// joins the devices (when they differ) and applies the settings.
bool CHandsfree_impl::init(std::uint32_t inputPortId, std::uint32_t outputPortId,
                           const CHandsfreeSettings& settings)
{
    CLoggerInterface* logger = getObjectLogger();
    inputPortId_ = inputPortId;
    outputPortId_ = outputPortId;
    settings_ = settings;

    inputDevice_ = deviceOfPort(inputPortId);
    if (inputDevice_ == nullptr) {
        logError(logger, "Can't use port %u as input for handsfree functions (%p).", inputPortId,
                 static_cast<void*>(getPortObject(inputPortId)));
        return false;
    }
    outputDevice_ = deviceOfPort(outputPortId);
    if (outputDevice_ == nullptr) {
        logError(logger, "Can't use port %u as output for handsfree functions.", outputPortId);
        return false;
    }
    // Hands-free is set up on idle devices only.
    for (CAudioDevice_impl* device : {inputDevice_, outputDevice_}) {
        if (device->vad() != nullptr && IsVadSoundPortOpen(device->vad())) {
            logError(logger,
                     "Device %s is connected already, can't assign it for handsfree functions now",
                     device->getName().c_str());
            return false;
        }
    }
    const CAudioDeviceSettings in = inputDevice_->getSettings();
    const CAudioDeviceSettings out = outputDevice_->getSettings();
    // The rate and frame-length checks apply only to two different devices; one device always
    // matches itself.
    if (inputDevice_ != outputDevice_) {
        logDebug(logger, "Using different devices for input (%s) and output (%s)",
                 inputDevice_->getName().c_str(), outputDevice_->getName().c_str());
        if (in.sampleRate != out.sampleRate) {
            logError(logger, "Handsfree devices have different sample rates: %s: %u, %s: %u",
                     inputDevice_->getName().c_str(), in.sampleRate,
                     outputDevice_->getName().c_str(), out.sampleRate);
            return false;
        }
        if (in.frameLengthMs != out.frameLengthMs) {
            logError(logger, "Handsfree devices have different frame sizes: %s: %u, %s: %u",
                     inputDevice_->getName().c_str(), in.frameLengthMs,
                     outputDevice_->getName().c_str(), out.frameLengthMs);
            return false;
        }
    }
    const std::vector<std::uint32_t> inputs = inputDevice_->getInputPortIds();
    const std::vector<std::uint32_t> outputs = outputDevice_->getOutputPortIds();
    // Equal counts are needed because the join maps inputs and outputs pairwise by channel index.
    if (inputs.size() != outputs.size()) {
        logError(logger, "Handsfree devices have different numbers of channels: %s: %lu, %s: %lu",
                 inputDevice_->getName().c_str(), static_cast<unsigned long>(inputs.size()),
                 outputDevice_->getName().c_str(), static_cast<unsigned long>(outputs.size()));
        return false;
    }
    const auto inputAt = std::find(inputs.begin(), inputs.end(), inputPortId);
    if (inputAt == inputs.end()) {
        logError(logger, "Can't find channel for port %i in device %s",
                 static_cast<int>(inputPortId), inputDevice_->getName().c_str());
        return false;
    }
    const auto outputAt = std::find(outputs.begin(), outputs.end(), outputPortId);
    if (outputAt == outputs.end()) {
        logError(logger, "Can't find channel for port %i in device %s",
                 static_cast<int>(outputPortId), outputDevice_->getName().c_str());
        return false;
    }
    // The channel is the port id's position in its device's list, e.g. inputs {7, 8, 9} and
    // inputPortId 8 give channel 1.
    const unsigned inputChannel = static_cast<unsigned>(inputAt - inputs.begin());
    const unsigned outputChannel = static_cast<unsigned>(outputAt - outputs.begin());
    logInfo(logger,
            "Using %s, channel %u as input (port id %u) and %s, channel %u as output (port %u) "
            "for handsfree",
            inputDevice_->getName().c_str(), inputChannel, inputPortId,
            outputDevice_->getName().c_str(), outputChannel, outputPortId);

    // On a single device the processing runs on its own virtual device and no mapping is needed.
    if (inputDevice_ == outputDevice_) {
        hfDevice_ = inputDevice_;
    } else if (!joinDevices(inputDevice_, outputDevice_)) {
        return false;
    }
    // Uses the input device's mode. applied_ is also true for disabled settings, because
    // applySettings accepts them.
    applied_ = applySettings(logger, hfDevice_, settings_, static_cast<int>(inputChannel),
                             static_cast<int>(outputChannel), in.deviceMode);
    return applied_;
}

// After this, connections to portId go to mappedPortId; the port id is recorded so the destructor
// can remove the mapping.
void CHandsfree_impl::map(bool inputTable, std::uint32_t portId, std::uint32_t mappedPortId)
{
    CLoggerInterface* logger = getObjectLogger();
    if (inputTable) {
        logDebug(logger, "Mapping input %i to %i", static_cast<int>(portId),
                 static_cast<int>(mappedPortId));
        CWrapperPj::addInputMapping(portId, mappedPortId);
        mappedInputs_.push_back(portId);
    } else {
        logDebug(logger, "Mapping output %i to %i", static_cast<int>(portId),
                 static_cast<int>(mappedPortId));
        CWrapperPj::addOutputMapping(portId, mappedPortId);
        mappedOutputs_.push_back(portId);
    }
}

// Two devices: each device's virtual device takes the other's half, a joined device runs the
// processing on (input device's input, output device's output), a dummy holds the reverse pair,
// and connections to the two devices' ports are mapped onto them.
bool CHandsfree_impl::joinDevices(CAudioDevice_impl* input, CAudioDevice_impl* output)
{
    CLoggerInterface* logger = getObjectLogger();
    CSystem* system = CAudio_impl::instance() != nullptr ? CAudio_impl::instance()->system() : nullptr;
    const std::string inputName = input->getInputDeviceName();
    const std::string outputName = output->outputName();
    TakeVadOutput(input->vad(), output->vad());
    TakeVadInput(output->vad(), input->vad());

    joined_ = new CAudioDevice_impl("Hf_device", system);
    // Opened with the input device's settings. open checks the map per name pair, so (input,
    // output) does not clash with a device opened with one name for both directions.
    if (!joined_->open(inputName, outputName, input->getSettings(), false)) {
        logError(logger,
                 "Can't create virtual device for handsfree use with input '%s' and output '%s'",
                 inputName.c_str(), outputName.c_str());
        // A failed join leaves hfDevice_ null and adds no mappings, and init returns false.
        delete joined_;
        joined_ = nullptr;
        return false;
    }
    dummy_ = new CAudioDevice_impl("Hf_dummy", system);
    // A dummy that cannot be opened is not an error: it is logged at debug level, and the reverse
    // pair is simply not mapped.
    if (!dummy_->open(outputName, inputName, input->getSettings(), false)) {
        logDebug(logger,
                 "Will not create a virtual dummy device for handsfree use with input '%s' and "
                 "output '%s'",
                 outputName.c_str(), inputName.c_str());
        delete dummy_;
        dummy_ = nullptr;
    }
    hfDevice_ = joined_;

    // The inputs of one device and the outputs of another onto the ports of `onto`, pairwise.
    auto mapPorts = [this](CAudioDevice_impl* inputsOf, CAudioDevice_impl* outputsOf,
                           CAudioDevice_impl* onto) {
        const auto inputs = inputsOf->getInputPortIds();
        const auto outputs = outputsOf->getOutputPortIds();
        const auto ontoInputs = onto->getInputPortIds();
        const auto ontoOutputs = onto->getOutputPortIds();
        for (std::size_t i = 0; i < inputs.size() && i < ontoInputs.size(); ++i)
            map(true, inputs[i], ontoInputs[i]);
        for (std::size_t i = 0; i < outputs.size() && i < ontoOutputs.size(); ++i)
            map(false, outputs[i], ontoOutputs[i]);
    };
    // The input device's inputs and the output device's outputs go onto the joined device; the
    // reverse pair, when present, goes onto the dummy.
    mapPorts(input, output, joined_);
    if (dummy_ != nullptr)
        mapPorts(output, input, dummy_);
    return true;
}

// The new settings are stored even when applying them fails; channels -1 keep the channels chosen
// in init, and mode 0 passes the mode check.
bool CHandsfree_impl::setSettings(const CHandsfreeSettings& settings)
{
    settings_ = settings;
    return applySettings(getObjectLogger(), hfDevice_, settings_, -1, -1, 0);
}

// Reads the live block back into settings_; when it cannot be read, the last stored settings are
// returned.
CHandsfreeSettings CHandsfree_impl::getSettings()
{
    hfua_params block{};
    if (hfDevice_ != nullptr && hfDevice_->vad() != nullptr &&
        GetVadHandsfreeParams(hfDevice_->vad(), &block) == sipstack::SS_SUCCESS)
        handsfreeSettingsFromBlock(block, settings_);
    else
        logError(getObjectLogger(), "Could not read handsfree settings");
    return settings_;
}

CHandsfree_impl::~CHandsfree_impl()
{
    CLoggerInterface* logger = getObjectLogger();
    // Only settings applied in init are switched off; the off block has is_enabled set, so
    // applySettings really applies it.
    if (applied_) {
        // The processing off: the default block with every switch off and both volumes 0.
        CHandsfreeSettings off;
        off.is_enabled = true;
        off.aec_taillen = 40;
        off.vol_spk = 0;
        off.vol_mic = 0;
        off.aec_on = off.adp_on = off.aes_on = off.nr_on = off.lc_on = off.lc_fadeon = false;
        off.eq_mic_notch_on = off.eq_mic_weight_on = false;
        off.eq_spk_notch_on = off.eq_spk_weight_on = false;
        off.lim_mic_on = off.lim_spk_on = false;
        off.comp_mic_on = off.comp_spk_on = false;
        off.ng_mic_on = off.ng_spk_on = false;
        off.dcf_on = false;
        applySettings(logger, hfDevice_, off, -1, -1, 0);
    }
    // Mappings are removed before the joined and dummy devices are deleted, because they point at
    // those devices' ports.
    for (std::uint32_t portId : mappedInputs_) {
        logDebug(logger, "Removing input mapping port id %i", static_cast<int>(portId));
        CWrapperPj::removeInputMapping(portId);
    }
    for (std::uint32_t portId : mappedOutputs_) {
        logDebug(logger, "Removing output mapping port id %i", static_cast<int>(portId));
        CWrapperPj::removeOutputMapping(portId);
    }
    // Only the devices made by joinDevices are deleted; the input and output devices belong to
    // their owners.
    delete dummy_;
    delete joined_;
}

} // namespace

// Returns null when init fails. Deleting the object then runs the destructor: with applied_ false
// nothing is switched off, but any mappings made by joinDevices are removed.
CHandsfree* CHandsfree::create(const std::string& objectName, CSystem* system,
                               std::uint32_t inputPortId, std::uint32_t outputPortId,
                               const CHandsfreeSettings& settings)
{
    auto* handsfree = new CHandsfree_impl(objectName, system);
    if (!handsfree->init(inputPortId, outputPortId, settings)) {
        delete handsfree;
        return nullptr;
    }
    return handsfree;
}

} // namespace nukMedia
