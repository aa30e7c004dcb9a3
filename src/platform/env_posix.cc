#include <cstdlib>

#include "platform/env.h"

namespace qf::platform {

std::optional<std::string> LookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() {
  return GetEnv("HOME");
}

SettingsLayout UserSettingsLayout() {
  return SettingsLayout::kXdg;
}

}  // namespace qf::platform
