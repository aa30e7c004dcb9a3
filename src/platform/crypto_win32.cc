// SHA-256 and ECDSA P-256 checks on Windows through CNG (bcrypt.dll).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/crypto.h"

namespace qf::platform {

namespace {

// NTSTATUS is signed: error codes have the top bit set and so are negative, while zero and
// positive values count as success.
bool Succeeded(NTSTATUS s) {
  return s >= 0;
}

// An algorithm provider closed on every way out.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Provider() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

// Hash declares its Provider first, and locals are destroyed in reverse order, so the hash goes
// before the provider it came from.
struct HashHandle {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~HashHandle() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
};

// Must likewise be declared after its Provider. The handle stays null until the import succeeds,
// so an early return destroys nothing.
struct KeyHandle {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~KeyHandle() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

// CNG declares even its input buffers non-const, hence the cast. Where the call writes, as
// BCryptFinishHash does, the view must be of a string the caller owns and may change.
PUCHAR Bytes(std::string_view s) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// The code takes 10 characters and a terminator, which fit the 16 bytes.
Error Failed(const char* what, NTSTATUS s) {
  char code[16];
  snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(s));
  return Error(std::string(what) + " failed (NTSTATUS " + code + ")");
}

constexpr size_t kBlock = 1 << 20;

// SHA-256 of the bytes `read` gives, or of `message` when read is null.
Result<std::string> Hash(uint64_t size, const ReadBlockFn* read, std::string_view message) {
  Provider alg;
  NTSTATUS s = BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!Succeeded(s)) return Failed("BCryptOpenAlgorithmProvider(SHA256)", s);
  HashHandle h;
  s = BCryptCreateHash(alg.handle, &h.handle, nullptr, 0, nullptr, 0, 0);
  if (!Succeeded(s)) return Failed("BCryptCreateHash", s);
  // Without a reader, size is ignored and the whole message is hashed in one call.
  if (read == nullptr) {
    s = BCryptHashData(h.handle, Bytes(message), static_cast<ULONG>(message.size()), 0);
    if (!Succeeded(s)) return Failed("BCryptHashData", s);
  } else {
    std::string block;
    for (uint64_t at = 0; at < size;) {
      // At most 1 MiB, so the cast to ULONG below loses nothing. A size of 0 reads no block and
      // gives the digest of no bytes.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - at));
      if (Status st = (*read)(at, n, block); !st) return std::move(st).error();
      // The hash call is told to take n bytes, so the block must hold that many.
      if (block.size() != n) return Error("the file is shorter than it was");
      s = BCryptHashData(h.handle, Bytes(block), static_cast<ULONG>(n), 0);
      if (!Succeeded(s)) return Failed("BCryptHashData", s);
      at += n;
    }
  }
  // Sized up front, because BCryptFinishHash fills the string in place and needs the exact digest
  // length.
  std::string out(32, '\0');
  s = BCryptFinishHash(h.handle, Bytes(out), 32, 0);
  if (!Succeeded(s)) return Failed("BCryptFinishHash", s);
  return out;
}

}  // namespace

Result<std::string> Sha256Of(uint64_t size, const ReadBlockFn& read) {
  return Hash(size, &read, {});
}

Status VerifyP256Sha256(std::string_view point, std::string_view message,
                        std::string_view signature) {
  // BCryptVerifySignature takes a digest, not the message, so the hashing is done first; the null
  // reader makes Hash use the message.
  Result<std::string> digest = Hash(0, nullptr, message);
  if (!digest) return std::move(digest).error();
  Provider alg;
  NTSTATUS s = BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!Succeeded(s)) return Failed("BCryptOpenAlgorithmProvider(ECDSA_P256)", s);
  // BCRYPT_ECCKEY_BLOB, then X and Y.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  // 32 is the length of one coordinate, so CNG expects 64 bytes of point after the 8-byte header,
  // 72 in all.
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  memcpy(blob.data(), &head, sizeof head);
  blob += point;
  KeyHandle key;
  s = BCryptImportKeyPair(alg.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle, Bytes(blob),
                          static_cast<ULONG>(blob.size()), 0);
  if (!Succeeded(s)) return Error("the release key is not a point on P-256");
  // CNG takes the signature as raw r||s, so it needs no DER form as libcrypto does.
  s = BCryptVerifySignature(key.handle, nullptr, Bytes(*digest), static_cast<ULONG>(digest->size()),
                            Bytes(signature), static_cast<ULONG>(signature.size()), 0);
  // Any failing status is reported as a mismatch, whatever its cause.
  if (!Succeeded(s)) return Error("the signature does not match");
  return Ok();
}

}  // namespace qf::platform
