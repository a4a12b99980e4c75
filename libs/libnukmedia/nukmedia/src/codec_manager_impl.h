#pragma once
// The library's codec manager over the stack layer's codec registry: codec objects and their
// priorities by name. One per process; no lock (used at start-up and shutdown only).

#include <nukmedia/system.h>

#include <map>
#include <memory>
#include <string>

namespace sipstack {
class CodecManager;
}

namespace nukMedia {

class CCodecManager_impl final : public CCodecManagerInterface
{
public:
    // Null when one exists already or the stack has no codec registry.
    static std::unique_ptr<CCodecManager_impl> create(CLoggerInterface* logger);
    ~CCodecManager_impl() override;

    // Takes the codec over (the interface hands it as a plain pointer).
    void addCodec(CCodecInterface* codec, std::int32_t priority) override;
    void removeCodec(const std::string& name) override;
    void setPriority(const std::string& name, std::int32_t priority) override;
    std::map<std::string, std::int32_t> getPriorities() override;
    std::int32_t getPriority(const std::string& name) override;
    std::uint32_t getCodecKind(const std::string& name) override;

private:
    explicit CCodecManager_impl(CLoggerInterface* logger);
    void dump(const char* tag);
    void add(std::unique_ptr<CCodecInterface> codec, std::int32_t priority);

    CLoggerInterface* logger_;
    sipstack::CodecManager* stackCodecs_ = nullptr;
    std::map<std::string, std::unique_ptr<CCodecInterface>> codecs_;
    std::map<std::string, std::int32_t> priorities_;
    bool initialised_ = false;
};

} // namespace nukMedia
