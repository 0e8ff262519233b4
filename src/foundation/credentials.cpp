/*
 * Keeps one API key per provider in a JSON file, sealed and Base64-encoded behind a prefix, and
 * masks key text before it is shown elsewhere. Saving seals first, then reads, changes and
 * rewrites the file under one process-wide mutex; loading copies the entry under that mutex and
 * unseals it after release. A file that holds no JSON object reads as an empty store with a flag,
 * which makes the next save move it aside before writing. The free functions build a fresh store
 * for the per-user paths on each call. Masking is separate from the store and works on plain text
 * or a whole JSON value.
 */
#include "foundation/credentials.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/providers.h"

namespace yh::foundation {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Bound to every sealed key; the same for sealing and unsealing.
constexpr std::string_view SEALING_ENTROPY = "yanheng.henglan.credential.store.seal.v1";
// Entries open only with the text they were sealed with, so an edit here would leave existing
// entries unreadable. The assertion stops an edit that changes the length of 40, but not one that
// keeps it.
static_assert(SEALING_ENTROPY.size() == 40);
constexpr std::string_view SEALING_DESCRIPTION = "Yanheng";

const Logger& credentials_log() {
    static const Logger l("foundation.credentials");
    return l;
}

// The settings dialog and the AI client may use the store from different
// threads; every read-modify-write of the file happens under this lock.
std::recursive_mutex& store_mutex() {
    // One mutex serves all instances, because user_credential_store() makes a new object for each
    // call and a mutex held by the object would exclude nobody.
    static std::recursive_mutex m;
    return m;
}

// The defaults describe a missing file: an empty map, not malformed.
struct StoreContent {
    Json entries = Json::object();
    bool malformed = false;  // the file exists but holds no JSON map
};

// Tells three cases apart: no file gives an empty store, a JSON object gives its entries, and a
// file that is unreadable or holds something else gives an empty map with malformed set. Callers
// that write must look at the flag first.
StoreContent read_store(const fs::path& file) {
    StoreContent store;
    std::error_code ec;
    // Looks at the link itself, so a dangling link counts as an existing file and not as an absent
    // store.
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) return store;
    const auto content = core::try_read_file(file, core::READ_FILE_LIMIT);
    auto parsed = content ? core::try_parse_json(*content) : std::nullopt;
    if (parsed && parsed->is_object()) {
        store.entries = std::move(*parsed);
    } else {
        store.malformed = true;
    }
    return store;
}

// A file that exists but holds no map is moved aside instead of being
// overwritten, so one bad write can never erase every stored key.
void keep_malformed_store(const fs::path& file) {
    fs::path aside;
    try {
        aside = core::set_aside_damaged(file);
    } catch (const core::OsError& e) {
        // Rethrown with the same errno and a clearer text. The exception leaves save_api_key
        // before write_store runs, so the damaged file is not replaced.
        throw core::OsError(std::string("cannot keep the unreadable key store aside: ") + e.what(), e.errno_value());
    }
    credentials_log().warning(file.filename().string() + " could not be read as a JSON object; kept as " +
                              aside.filename().string());
}

// Replaces the whole file through a temporary one. Its name derives from the store's, so two
// writers would share it; callers hold store_mutex() for the whole read, change and write.
void write_store(const fs::path& file, const Json& entries) {
    const fs::path temp = core::replace_extension(file, "tmp");
    core::AtomicWriteOptions options;
    options.temp_path = temp;
    options.fsync = true;
    // Owner read and write only.
    options.mode = 0600;
    try {
        core::write_file_atomic(file, core::dumps_compact(entries, /*ensure_ascii=*/true), options);
    } catch (...) {
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot replace the write error
        // that is rethrown next.
        fs::remove(temp, ec);
        throw;
    }
    std::error_code ec;
    fs::remove(temp, ec);
}

}  // namespace

fs::path sealing_key_path() { return app_data_dir() / "credentials.key"; }

CredentialStore::CredentialStore(fs::path file, std::shared_ptr<const platform::Sealer> sealer)
    : file_(std::move(file)), sealer_(std::move(sealer)) {}

void CredentialStore::save_api_key(std::string_view provider, std::string_view api_key) const {
    const std::string key = core::strip(api_key);
    // A blank key returns before sealing, so it neither erases nor replaces the stored one.
    if (key.empty()) return;
    const std::string name = normalize_provider(provider);
    // Sealing runs outside the lock.
    const std::string value =
        std::string(SEALED_PREFIX) + core::base64_encode(sealer_->seal(key, SEALING_ENTROPY, SEALING_DESCRIPTION));
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    // Read again under the lock, so entries saved meanwhile by another thread are kept. After a
    // malformed file the map is empty, and the new file holds this one entry.
    StoreContent store = read_store(file_);
    if (store.malformed) keep_malformed_store(file_);
    store.entries[name] = value;
    write_store(file_, store.entries);
}

std::string CredentialStore::load_api_key(std::string_view provider) const {
    const std::string name = normalize_provider(provider);
    std::string entry;
    {
        std::lock_guard<std::recursive_mutex> lock(store_mutex());
        // The temporary store lives until the end of this statement, long enough for the text to
        // be copied into entry; decoding and unsealing then need no lock.
        entry = core::as_text(core::get(read_store(file_).entries, name));
    }
    // An entry without the prefix is treated as no key, so clear text placed in the file by hand
    // is not used.
    if (!core::starts_with(entry, SEALED_PREFIX)) return "";
    const auto blob = core::base64_decode(std::string_view(entry).substr(std::string_view(SEALED_PREFIX).size()));
    if (!blob) return "";
    const auto key = sealer_->unseal(*blob, SEALING_ENTROPY);
    // Unsealed bytes that are not UTF-8 count as no key, the same as a failed unseal.
    if (!key || !core::is_valid_utf8(*key)) return "";
    return *key;
}

void CredentialStore::delete_api_key(std::string_view provider) const {
    const std::string name = normalize_provider(provider);
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    StoreContent store = read_store(file_);
    // A malformed file has no entries either, so deleting returns here and leaves that file where
    // it is.
    if (!store.entries.contains(name)) return;
    store.entries.erase(name);
    write_store(file_, store.entries);
}

CredentialStore user_credential_store() {
    auto sealer = platform::make_user_sealer(sealing_key_path(),
                                             [](const std::string& message) { credentials_log().info(message); });
    return CredentialStore(credentials_path(), std::move(sealer));
}

void save_api_key(std::string_view provider, std::string_view api_key) {
    user_credential_store().save_api_key(provider, api_key);
}

std::string load_api_key(std::string_view provider) { return user_credential_store().load_api_key(provider); }

void delete_api_key(std::string_view provider) { user_credential_store().delete_api_key(provider); }

namespace {

// Whether a byte may start a character (not a UTF-8 continuation byte).
bool starts_character(unsigned char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

std::string mask_api_key(std::string_view text, std::string_view key) {
    // With a text or key below 6 bytes no run can qualify, and this also keeps the window
    // arithmetic below valid.
    if (key.size() < MIN_MASKED_KEY_RUN || text.size() < MIN_MASKED_KEY_RUN) return std::string(text);
    // Every window of the shortest run found in the key: a place of the text
    // can start a masked run only when its first window is one of them.
    std::vector<std::string_view> windows;
    // An 8-byte key "abcdefgh" gives 8 - 5 = 3 windows: "abcdef", "bcdefg" and "cdefgh". They are
    // views into key, so nothing is copied.
    for (std::size_t at = 0; at + MIN_MASKED_KEY_RUN <= key.size(); ++at)
        windows.push_back(key.substr(at, MIN_MASKED_KEY_RUN));
    // binary_search below needs this order.
    std::sort(windows.begin(), windows.end());
    // A cheap first test: a byte that does not occur in the key cannot start a run, which spares
    // most places the search.
    bool in_key[256] = {};
    for (const char c : key) in_key[static_cast<unsigned char>(c)] = true;

    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        std::size_t run = 0;
        if (in_key[byte] && starts_character(byte) && at + MIN_MASKED_KEY_RUN <= text.size() &&
            std::binary_search(windows.begin(), windows.end(), text.substr(at, MIN_MASKED_KEY_RUN))) {
            // Growing by one byte finds the longest run, since each prefix of a run found in the
            // key is in the key too. With the key "abcdefgh", the text "x=bcdefgh!" matches at
            // "bcdefg", grows to 7 bytes, stops at "!" and becomes "x=******!".
            run = MIN_MASKED_KEY_RUN;
            while (at + run < text.size() && key.find(text.substr(at, run + 1)) != std::string_view::npos) ++run;
            // A run ends where a character ends.
            while (run > 0 && at + run < text.size() && !starts_character(static_cast<unsigned char>(text[at + run])))
                --run;
        }
        // Cutting back to a character boundary can leave fewer than 6 bytes; then one byte is
        // copied and the search goes on from the next. The mask has a fixed length, so it does not
        // show how long the run was.
        if (run >= MIN_MASKED_KEY_RUN) {
            out += KEY_MASK;
            at += run;
        } else {
            out += text[at];
            ++at;
        }
    }
    return out;
}

// Walks the value recursively and returns a rebuilt copy; numbers, booleans and null come back
// unchanged.
core::Json mask_api_key_in(const core::Json& value, std::string_view key) {
    if (key.size() < MIN_MASKED_KEY_RUN) return value;
    if (value.is_string()) return mask_api_key(value.get_ref<const std::string&>(), key);
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const core::Json& item : value) out.push_back(mask_api_key_in(item, key));
        return out;
    }
    if (value.is_object()) {
        core::Json out = core::Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[mask_api_key(it.key(), key)] = mask_api_key_in(it.value(), key);
        return out;
    }
    return value;
}

}  // namespace yh::foundation
