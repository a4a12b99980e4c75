#pragma once
// The GUI's commands to the client core: login data, login and logout, server discovery, the
// contact, camera and image lists, images and the licence text.
//
// Every operation copies its arguments into one command that calls the sink member of the
// same name, queues it on the command executor and returns at once; the result comes back
// later as a notification. Before the executor runs, and from the start of its stop on, an
// operation throws bsc::Exception "Cannot enqueue command: Not running!" and queues nothing.
//
// Threads: any thread may call an operation; the interface holds nothing that changes after
// construction. The sink members run on the executor's worker, one command at a time, in
// call order.

#include <client_core/core_types.h>

#include <client_basic/command_executor.h>
#include <client_basic/sink_command.h>

#include <cstdint>
#include <memory>
#include <string>

namespace morl2_client {
namespace core {

class ICommandInterface
{
public:
    virtual ~ICommandInterface() = default;

    // True: the stored login data are forgotten as well.
    virtual void logout(bool clearLoginData) = 0;
    virtual void requestSavedLoginData() = 0;
    virtual void updateLoginData(const LoginData& loginData) = 0;
    virtual void setLoginData(const std::string& server, const std::string& userName,
                              const std::string& password, bool passwordHashed,
                              bool ignoreAccountInUse, bool autoLogin) = 0;
    virtual void login() = 0;
    virtual void cancelLogin() = 0;
    virtual void requestServerListData() = 0;
    virtual void requestContactListData() = 0;
    virtual void requestCameraListData() = 0;
    virtual void requestImageListData() = 0;
    virtual void requestPhotoById(std::int32_t id) = 0;
    virtual void deletePhoto(std::int32_t id) = 0;
    virtual void deleteAllPhotos() = 0;
    virtual void requestLicenseText() = 0;
};

// The operations over a sink with a member of each operation's name and parameters. The
// executor is not owned and must outlive the interface.
template <typename Sink>
class CommandInterface : public virtual ICommandInterface
{
public:
    explicit CommandInterface(bsc::CommandExecutor<Sink>* executor)
        : executor_(executor)
    {
    }

    void logout(bool clearLoginData) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::logout, clearLoginData));
    }
    void requestSavedLoginData() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestSavedLoginData));
    }
    void updateLoginData(const LoginData& loginData) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::updateLoginData, loginData));
    }
    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setLoginData, server, userName,
                                                      password, passwordHashed, ignoreAccountInUse,
                                                      autoLogin));
    }
    void login() override { executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::login)); }
    void cancelLogin() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::cancelLogin));
    }
    void requestServerListData() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestServerListData));
    }
    void requestContactListData() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestContactListData));
    }
    void requestCameraListData() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestCameraListData));
    }
    void requestImageListData() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestImageListData));
    }
    void requestPhotoById(std::int32_t id) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestPhotoById, id));
    }
    void deletePhoto(std::int32_t id) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deletePhoto, id));
    }
    void deleteAllPhotos() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deleteAllPhotos));
    }
    void requestLicenseText() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::requestLicenseText));
    }

private:
    bsc::CommandExecutor<Sink>* executor_;
};

} // namespace core
} // namespace morl2_client
