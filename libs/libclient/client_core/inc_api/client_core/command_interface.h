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
#include <execution/generic_command.h>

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
    using C0 = execution::GenericCommandNgWithWithZeroParameters2<Sink, void (Sink::*)()>;
    template <typename P1>
    using C1 = execution::GenericCommandNgWithWithOneParameter2<Sink, P1, void (Sink::*)(P1)>;
    template <typename P1, typename P2, typename P3, typename P4, typename P5, typename P6>
    using C6 =
        execution::GenericCommandNgWithWithSixParameters2<Sink, P1, P2, P3, P4, P5, P6,
                                                          void (Sink::*)(P1, P2, P3, P4, P5, P6)>;

public:
    explicit CommandInterface(bsc::CommandExecutor<Sink>* executor)
        : executor_(executor)
    {
    }

    void logout(bool clearLoginData) override
    {
        executor_->enqueue(std::make_shared<C1<bool>>(clearLoginData, &Sink::logout));
    }
    void requestSavedLoginData() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestSavedLoginData));
    }
    void updateLoginData(const LoginData& loginData) override
    {
        executor_->enqueue(
            std::make_shared<C1<const LoginData&>>(loginData, &Sink::updateLoginData));
    }
    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin) override
    {
        executor_->enqueue(
            std::make_shared<
                C6<const std::string&, const std::string&, const std::string&, bool, bool, bool>>(
                server, userName, password, passwordHashed, ignoreAccountInUse, autoLogin,
                &Sink::setLoginData));
    }
    void login() override { executor_->enqueue(std::make_shared<C0>(&Sink::login)); }
    void cancelLogin() override { executor_->enqueue(std::make_shared<C0>(&Sink::cancelLogin)); }
    void requestServerListData() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestServerListData));
    }
    void requestContactListData() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestContactListData));
    }
    void requestCameraListData() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestCameraListData));
    }
    void requestImageListData() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestImageListData));
    }
    void requestPhotoById(std::int32_t id) override
    {
        executor_->enqueue(std::make_shared<C1<std::int32_t>>(id, &Sink::requestPhotoById));
    }
    void deletePhoto(std::int32_t id) override
    {
        executor_->enqueue(std::make_shared<C1<std::int32_t>>(id, &Sink::deletePhoto));
    }
    void deleteAllPhotos() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::deleteAllPhotos));
    }
    void requestLicenseText() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::requestLicenseText));
    }

private:
    bsc::CommandExecutor<Sink>* executor_;
};

} // namespace core
} // namespace morl2_client
