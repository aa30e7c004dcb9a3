// SHA-256 and ECDSA P-256 signature checks, from the system: OpenSSL's
// libcrypto on Linux (opened with dlopen on first use, so that only the
// update, which needs it, pays for loading it), CNG (bcrypt.dll) on Windows.
// Nothing here parses outside bytes: the key and the signature come already
// checked and in their raw forms (updater/release_signature.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qf::platform {

// Reads n bytes at offset into out (replacing its contents).
using ReadBlockFn = std::function<Status(uint64_t offset, size_t n, std::string& out)>;

// The SHA-256 (32 bytes) of the `size` bytes that `read` gives, read in
// blocks.
Result<std::string> Sha256Of(uint64_t size, const ReadBlockFn& read);

// Whether `signature` (r||s, 64 bytes) is an ECDSA signature with SHA-256
// over `message` by the P-256 key whose uncompressed point is `point` (X||Y,
// 64 bytes). A signature that does not verify is the error "the signature
// does not match"; a key the system refuses (not on the curve) or a system
// that cannot check says so.
Status VerifyP256Sha256(std::string_view point, std::string_view message,
                        std::string_view signature);

}  // namespace qf::platform
