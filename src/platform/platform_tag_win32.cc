// The platform part of the User-Agent text on Windows.
#include "platform/http.h"

namespace qf::platform {

#if defined(__x86_64__) || defined(_M_X64)
const std::string_view kPlatformTag = "windows; x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
const std::string_view kPlatformTag = "windows; arm64";
#else
const std::string_view kPlatformTag = "windows";
#endif

}  // namespace qf::platform
