#pragma once
// One desktop instance per user and data folder. A lock file named after
// the instance name in the per-user folder stands for the named mutex; the
// running instance listens on a local socket, named from the instance name
// and the per-user folder, through which a second start asks it to come to
// the front.
//
// The socket lives in the user's private temporary folder, is created for
// the owner only and checks the peer's user id; it reads one short fixed
// message and ignores anything else. The running instance raises its window
// when its title begins with the title sent (the program's name; the demo
// mode adds a suffix to it).

#include <QLockFile>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

class QLocalServer;

namespace yh::app {

inline constexpr const char* INSTANCE_MUTEX_NAME = "Local\\Yanheng.SessionWriter.v3";

class SingleInstanceGuard {
  public:
    enum class Acquire {
        acquired,  // this process holds the lock
        running,   // another live process holds it
        failed,    // the lock file cannot be created (see error())
    };

    explicit SingleInstanceGuard(std::string name = INSTANCE_MUTEX_NAME);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    Acquire acquire();
    // Why acquire failed, in Chinese with the path.
    const std::string& error() const { return error_; }
    // After `running`: the process id in the holder's lock file, or 0.
    long long holder_pid() const { return holder_pid_; }
    // Releases the lock and stops listening; a second call does nothing.
    void release();
    bool held() const { return lock_ && lock_->isLocked(); }

    // Listens for activation requests for `window` (needs a Qt application).
    // False when the socket cannot be created; the guard still holds.
    bool listen(QWidget* window);

  private:
    std::string name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QPointer<QWidget> window_;
    std::string error_;
    long long holder_pid_ = 0;
};

// Before Qt opens the lock file, whatever stands at its path is checked
// (lstat): only a small regular file is left to Qt; a pipe, a device, a link
// or a folder is set aside first, so a start never blocks on it.
//
// The lock file of an instance name in the per-user folder.
std::string instance_lock_path(const std::string& name);
// The socket path of an instance name for the per-user folder.
std::string instance_socket_path(const std::string& name);

// Asks the running instance to raise its window titled `title`; true when
// the instance answered within `timeout_ms` (whether a window matched is the
// other side's). A hung instance, or one that no longer listens, gives false.
bool activate_existing_window(const std::string& title, const std::string& name = INSTANCE_MUTEX_NAME,
                              int timeout_ms = 1000);

}  // namespace yh::app
