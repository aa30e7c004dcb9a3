// UTF-8 <-> UTF-16 conversion for the Windows wide-character APIs.
#pragma once

#include <string>
#include <string_view>

namespace qf::platform {

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);

}  // namespace qf::platform
