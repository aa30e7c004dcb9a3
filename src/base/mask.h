// How a secret is shown on screen: "****" for up to four bytes, otherwise
// one "*" per byte but the last four, then those four ("*****6789").
#pragma once

#include <string>
#include <string_view>

namespace qf {

inline std::string MaskSecret(std::string_view secret) {
  if (secret.size() <= 4) return "****";
  std::string out(secret.size() - 4, '*');
  out.append(secret.substr(secret.size() - 4));
  return out;
}

}  // namespace qf
