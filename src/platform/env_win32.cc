#include <windows.h>

#include <vector>

#include "platform/env.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

std::optional<std::string> LookupEnv(const char* name) {
  std::wstring wname = Utf8ToWide(name);
  // A set but empty variable also gives 0; only the error code tells the
  // two apart, so a stale code from an earlier call must not linger.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  return WideToUtf8(std::wstring_view(buf.data(), got));
}

std::string GetEnv(const char* name) {
  return LookupEnv(name).value_or(std::string());
}

std::string HomeDir() {
  return GetEnv("USERPROFILE");
}

SettingsLayout UserSettingsLayout() {
  return SettingsLayout::kRoamingProfile;
}

}  // namespace qf::platform
