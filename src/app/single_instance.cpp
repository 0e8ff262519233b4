#include "app/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "core/digest.h"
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
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(path));
    // A lock left by a process that no longer runs is taken over.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return Acquire::acquired;
    const QLockFile::LockError reason = lock_->error();
    // Only a lock file that names a holder counts as a running instance; one
    // that cannot be read (a folder in its place, garbage) is a failure.
    qint64 pid = 0;
    QString host, application;
    const bool holder = reason == QLockFile::LockFailedError && lock_->getLockInfo(&pid, &host, &application);
    lock_.reset();
    if (holder) return Acquire::running;
    error_ =
        "无法创建单实例锁文件：" + path + (reason == QLockFile::PermissionError ? "（没有写入权限）" : "（未知错误）");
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
