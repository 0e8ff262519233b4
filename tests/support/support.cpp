/*
 * Helpers that give a test its own folder and environment, read and write its files, and bound its
 * waits. The scoped types undo their change on destruction, so tests sharing a process do not
 * affect each other. The waiting helpers report a timeout as false and leave the failure to the
 * caller.
 */
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace yh::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("yh-test-" + std::to_string(gen()));
        std::error_code ec;
        // False also when the name already exists, so a folder is never shared; the next attempt
        // draws another name.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder, which would block the removal.
    // Errors go to `ec`, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Read before the change; a variable that was unset leaves old_ empty, so the destructor
    // unsets it again instead of making it blank.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// appdata_ reads dir_, so dir_ must be initialised first.
ScopedAppData::ScopedAppData() : appdata_("APPDATA", dir_.path().string()), profile_("USERPROFILE", std::nullopt) {}

void write_text(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty text, without an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> contents_of_files_named(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) contents.push_back(read_text(entry.path()));
    }
    // Directory order is unspecified; sorting by content gives tests a stable list.
    std::sort(contents.begin(), contents.end());
    return contents;
}

fs::path source_dir() {
    if (const char* s = std::getenv("YH_SOURCE_DIR")) return s;
    return fs::current_path();
}

// The thread is detached because joining hung work would hang the test too, and it shares the
// promise since it may outlive this call. After a timeout, `unblock` gets a second wait of the
// same length: a bound of 2 can take 4 seconds and still returns false. `work` must not throw,
// which would end the program.
bool ends_within(double bound_seconds, const std::function<void()>& work, const std::function<void()>& unblock) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread([work, ended] {
        work();
        ended->set_value();
    }).detach();
    const auto bound = std::chrono::duration<double>(bound_seconds);
    if (done.wait_for(bound) == std::future_status::ready) return true;
    unblock();
    done.wait_for(bound);
    return false;
}

bool wait_until(const std::function<bool()>& done, double bound_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound_seconds);
    while (!done()) {
        // One last check, in case the condition came true just before the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace yh::test
