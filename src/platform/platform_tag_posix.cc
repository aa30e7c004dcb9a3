// The platform part of the User-Agent text on Linux.
#include "platform/http.h"

namespace qf::platform {

#if defined(__x86_64__)
const std::string_view kPlatformTag = "linux; x86_64";
#elif defined(__aarch64__)
const std::string_view kPlatformTag = "linux; aarch64";
#else
const std::string_view kPlatformTag = "linux";
#endif

}  // namespace qf::platform
