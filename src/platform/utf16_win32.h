// UTF-8 <-> UTF-16 conversion for the Windows wide-character APIs, and the
// system's text for an error code.
#pragma once

#include <string>
#include <string_view>

namespace qf::platform {

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);

// The system's message for a GetLastError() code, in UTF-8 without the
// trailing period and line break ("There is not enough space on the disk").
std::string SystemMessage(unsigned long err);

}  // namespace qf::platform
