#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <ctime>

#include "core/digest.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "foundation/logging.h"
#include "foundation/paths.h"

namespace yh::app {

namespace {

constexpr const char* ACTIVATE_PREFIX = "yh-activate:";
constexpr qint64 MESSAGE_LIMIT = 512;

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

// Whether a live process holds the lock file: an instance keeps the file
// locked while it runs (the lock goes with the process, however it ends).
bool lock_is_held(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            // A starting instance creates its file a moment before it locks
            // it: a file that young is left to its maker.
            held = std::time(nullptr) - st.st_mtime < 2;
        } else {
            held = errno == EWOULDBLOCK;
        }
    }
    ::close(fd);
    return held;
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
    for (int attempt = 0; attempt < 2; ++attempt) {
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
        // then take the lock.
        if (lock_is_held(path)) return Acquire::running;
        if (attempt == 0 && !set_aside_stale_lock(path)) break;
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
                socket->disconnectFromServer();
                const QByteArray prefix(ACTIVATE_PREFIX);
                if (!line.startsWith(prefix) || !window_) return;
                const QString title = QString::fromUtf8(line.mid(prefix.size()));
                // The program's name is enough: a window in demo mode carries
                // a suffix to its title and is still the one to raise.
                if (!title.isEmpty() && window_->windowTitle().startsWith(title)) raise_window(window_);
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
        const bool written = socket.waitForBytesWritten(timeout_ms);
        socket.disconnectFromServer();
        return written;
    } catch (...) {
        return false;
    }
}

}  // namespace yh::app
