/*
 * Gives callers the Linux sealer behind the general interface, passing the notice callback on.
 */
#include "platform/sealer.h"

#include "platform/sealer_linux.h"

namespace yh::platform {

std::unique_ptr<Sealer> make_user_sealer(const std::filesystem::path& key_file, SealerNotice notice) {
    return std::make_unique<LinuxSealer>(key_file, std::move(notice));
}

}  // namespace yh::platform
