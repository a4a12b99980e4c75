#pragma once
// The client core's commands from the GUI: each one looks up the manager that serves it (the
// login manager or the server interface) and hands the command to it.
//
// Threads and waits:
// - The sink runs on the desktop command executor's thread, one command at a time. It keeps
//   nothing but the manager provider, which is filled before that executor starts and emptied
//   after it stops, so no lock is taken.
// - Every command only queues on its manager and returns; its result comes back later
//   through the core notification interface.
// - A manager missing from the provider is a failed check: the process ends.

#include <client_core/core_types.h>

#include <cstdint>
#include <string>

namespace morl2_client {
namespace bsc {
class ManagerProvider;
} // namespace bsc
namespace core {

class CommandSink
{
public:
    // The provider is not owned and must outlive the sink.
    explicit CommandSink(bsc::ManagerProvider* managerProvider);
    virtual ~CommandSink();
    CommandSink(const CommandSink&) = delete;
    CommandSink& operator=(const CommandSink&) = delete;

    // ---- login manager
    // The GUI's logout: not silent, automatic login stopped; `clearLoginData` forgets the
    // stored login data as well.
    void logout(bool clearLoginData);
    void requestSavedLoginData();
    // Stores the login data without publishing them.
    void updateLoginData(const LoginData& loginData);
    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin);
    void login();
    void cancelLogin();

    // ---- server interface
    void requestServerListData();
    void requestContactListData();
    void requestCameraListData();
    void requestImageListData();
    void requestPhotoById(std::int32_t id);
    void deletePhoto(std::int32_t id);
    void deleteAllPhotos();
    void requestLicenseText();

private:
    template <typename T>
    T* getManager();

    bsc::ManagerProvider* managerProvider_;
};

} // namespace core
} // namespace morl2_client
