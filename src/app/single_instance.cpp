#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/digest.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "foundation/logging.h"
#include "foundation/paths.h"

namespace yh::app {

namespace {

constexpr const char* ACTIVATE_PREFIX = "yh-activate:";
constexpr qint64 MESSAGE_LIMIT = 512;
constexpr const char* ACTIVATED_REPLY = "yh-activated";
// A lock file of ours holds a process id, a name and a host name.
constexpr off_t LOCK_FILE_LIMIT = 4096;
// How long a start waits for a lock file that is too young to judge.
constexpr int YOUNG_LOCK_WAIT_MS = 2500;
constexpr int YOUNG_LOCK_POLL_MS = 100;

// The name reduced to characters that are safe in a file name.
std::string safe_name(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        out += safe ? c : '_';
    }
    return out;
}

bool peer_is_this_user(const QLocalSocket* socket) {
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    const auto descriptor = static_cast<int>(socket->socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == getuid();
}

void raise_window(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

// Who holds the lock file: an instance keeps the file locked while it runs
// (the lock goes with the process, however it ends).
enum class LockState { held, young, free };

LockState lock_state(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return LockState::free;
    struct stat st {};
    LockState state = LockState::free;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            // A starting instance creates its file a moment before it locks
            // it: a file that young may still be its maker's.
            if (std::time(nullptr) - st.st_mtime < 2) state = LockState::young;
        } else if (errno == EWOULDBLOCK) {
            state = LockState::held;
        }
    }
    ::close(fd);
    return state;
}

// Whether Qt may open the lock file: it opens whatever stands at the path
// and reads it whole, so a pipe would block the start in open() and a link
// to a device (/dev/zero) would be read without end. Only a small regular
// file (or nothing) is left to it.
bool lock_path_is_plain(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size <= LOCK_FILE_LIMIT;
}

// Moves a lock file that nobody holds out of the way, under a name of its
// own (a folder too); true when the place is free now.
bool set_aside_stale_lock(const std::string& path) {
    const std::string aside = path + ".stale-" + core::short_id();
    if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        foundation::Logger("qt-app").warning("stale single-instance lock cannot be moved: " + path + ": " +
                                             core::errno_text(errno));
        return false;
    }
    foundation::Logger("qt-app").warning("stale single-instance lock set aside as " + aside);
    return true;
}

// The process id written in a lock file (its first line), or 0.
long long lock_holder_pid(const std::string& path) {
    core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    long long pid = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && pid < 1000000000; ++i)
        pid = pid * 10 + (text[i] - '0');
    return pid;
}

}  // namespace

std::string instance_lock_path(const std::string& name) {
    return (foundation::app_data_dir() / (safe_name(name) + ".lock")).string();
}

std::string instance_socket_path(const std::string& name) {
    // The data folder joins the name, so two data folders never meet; the
    // digest keeps the socket path short.
    const std::string folder = foundation::app_data_dir().string();
    const std::string tag = core::sha256_hex(folder).substr(0, 16);
    return (foundation::user_temp_dir() / (safe_name(name) + "-" + tag + ".sock")).string();
}

SingleInstanceGuard::SingleInstanceGuard(std::string name) : name_(std::move(name)) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

SingleInstanceGuard::Acquire SingleInstanceGuard::acquire() {
    if (held()) return Acquire::acquired;
    std::string path;
    try {
        path = instance_lock_path(name_);
    } catch (const std::exception& e) {
        error_ = std::string("无法创建单实例锁文件：") + e.what();
        return Acquire::failed;
    }
    bool set_aside = false;
    for (int waited = 0;;) {
        if (!lock_path_is_plain(path)) {
            if (set_aside || !set_aside_stale_lock(path)) break;
            set_aside = true;
        }
        lock_ = std::make_unique<QLockFile>(QString::fromStdString(path));
        // A lock left by a process that no longer runs is taken over.
        lock_->setStaleLockTime(0);
        if (lock_->tryLock(0)) return Acquire::acquired;
        const QLockFile::LockError reason = lock_->error();
        lock_.reset();
        if (reason != QLockFile::LockFailedError) {
            error_ = "无法创建单实例锁文件：" + path +
                     (reason == QLockFile::PermissionError ? "（没有写入权限）" : "（未知错误）");
            return Acquire::failed;
        }
        // A running instance holds its lock file locked for its whole run.
        // Anything else in its place (an empty or garbled file, a folder, the
        // file of an instance that died) is held by nobody: set it aside,
        // then take the lock. A file just made may be a starting instance's:
        // it is judged once it is old enough.
        const LockState state = lock_state(path);
        if (state == LockState::held) {
            holder_pid_ = lock_holder_pid(path);
            return Acquire::running;
        }
        if (state == LockState::young && waited < YOUNG_LOCK_WAIT_MS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(YOUNG_LOCK_POLL_MS));
            waited += YOUNG_LOCK_POLL_MS;
            continue;
        }
        if (set_aside || !set_aside_stale_lock(path)) break;
        set_aside = true;
    }
    error_ = "无法创建单实例锁文件：" + path + "（旧的锁文件无法移开）";
    return Acquire::failed;
}

void SingleInstanceGuard::release() {
    if (server_ != nullptr) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

bool SingleInstanceGuard::listen(QWidget* window) {
    if (!held()) return false;
    window_ = window;
    QString path;
    try {
        path = QString::fromStdString(instance_socket_path(name_));
    } catch (const std::exception& e) {
        foundation::Logger("qt-app").warning(std::string("single-instance socket unavailable: ") + e.what());
        return false;
    }
    server_ = new QLocalServer;
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        foundation::Logger("qt-app").warning("single-instance socket not listening: " +
                                             server_->errorString().toStdString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peer_is_this_user(socket)) {
                socket->abort();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > MESSAGE_LIMIT) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(MESSAGE_LIMIT).trimmed();
                const QByteArray prefix(ACTIVATE_PREFIX);
                if (line.startsWith(prefix) && window_) {
                    const QString title = QString::fromUtf8(line.mid(prefix.size()));
                    // The program's name is enough: a window in demo mode
                    // carries a suffix to its title and is still the one to raise.
                    if (!title.isEmpty() && window_->windowTitle().startsWith(title)) raise_window(window_);
                    // The reply tells the second start that this instance
                    // answers: a hung one is never mistaken for a live one.
                    socket->write(QByteArray(ACTIVATED_REPLY) + "\n");
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool activate_existing_window(const std::string& title, const std::string& name, int timeout_ms) {
    if (title.empty()) return false;
    try {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(instance_socket_path(name)));
        if (!socket.waitForConnected(timeout_ms)) return false;
        const QByteArray message = QByteArray(ACTIVATE_PREFIX) + QByteArray::fromStdString(title) + "\n";
        if (message.size() > MESSAGE_LIMIT) return false;
        socket.write(message);
        if (!socket.waitForBytesWritten(timeout_ms)) return false;
        // Written is not heard: the kernel takes the bytes of an instance
        // that no longer reads. Only its reply counts.
        QByteArray reply;
        while (!reply.contains('\n') && reply.size() < MESSAGE_LIMIT) {
            if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(timeout_ms)) break;
            reply += socket.readAll();
        }
        socket.disconnectFromServer();
        return reply.trimmed() == ACTIVATED_REPLY;
    } catch (...) {
        return false;
    }
}

}  // namespace yh::app
