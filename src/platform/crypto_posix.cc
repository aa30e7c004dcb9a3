// SHA-256 and ECDSA P-256 checks on Linux through OpenSSL's libcrypto,
// opened with dlopen on first use, as libcurl is (http_curl.cc): the program
// does not link against it, and only the headers' declarations are used.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/crypto.h"
#include "updater/release_signature.h"

namespace qf::platform {

namespace {

// The libcrypto functions used (present since OpenSSL 1.1.1).
struct CryptoApi {
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) digest_init;
  decltype(&EVP_DigestUpdate) digest_update;
  decltype(&EVP_DigestFinal_ex) digest_final;
  decltype(&EVP_DigestVerifyInit) verify_init;
  decltype(&EVP_DigestVerify) verify;
  decltype(&d2i_PUBKEY) d2i_pubkey;
  decltype(&EVP_PKEY_free) pkey_free;
};

// The outcome of one load attempt. With an empty error every pointer in api is set; otherwise some
// may be null, and Crypto hands out none of them.
struct Loaded {
  CryptoApi api{};
  std::string error;
};

// Looks up one function and casts it to the type of the field that receives it. A false return
// ends the && chain in LoadOnce, so the error names the first missing function.
template <class F>
bool Sym(void* lib, const char* name, F* out, std::string* error) {
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    *error = std::string("libcrypto lacks ") + name;
    return false;
  }
  *out = reinterpret_cast<F>(p);
  return true;
}

Loaded LoadOnce() {
  Loaded l;
  void* lib = nullptr;
  // The first name that opens wins; the unversioned one is the last resort.
  for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"}) {
    lib = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (lib != nullptr) break;
  }
  if (lib == nullptr) {
    // dlerror tells of the latest failure, so the reason concerns the last name tried. It may
    // return null.
    const char* why = dlerror();
    l.error = std::string("cannot load libcrypto: ") + (why ? why : "not found");
    return l;
  }
  CryptoApi& a = l.api;
  std::string& e = l.error;
  (void)(Sym(lib, "EVP_MD_CTX_new", &a.md_ctx_new, &e) &&
         Sym(lib, "EVP_MD_CTX_free", &a.md_ctx_free, &e) && Sym(lib, "EVP_sha256", &a.sha256, &e) &&
         Sym(lib, "EVP_DigestInit_ex", &a.digest_init, &e) &&
         Sym(lib, "EVP_DigestUpdate", &a.digest_update, &e) &&
         Sym(lib, "EVP_DigestFinal_ex", &a.digest_final, &e) &&
         Sym(lib, "EVP_DigestVerifyInit", &a.verify_init, &e) &&
         Sym(lib, "EVP_DigestVerify", &a.verify, &e) && Sym(lib, "d2i_PUBKEY", &a.d2i_pubkey, &e) &&
         Sym(lib, "EVP_PKEY_free", &a.pkey_free, &e));
  return l;
}

// Gives the function table, or null with the reason in error. The static is initialized once even
// when threads race, so a failed load is remembered too: later calls report the same error without
// trying again.
const CryptoApi* Crypto(std::string* error) {
  // Never freed: libcrypto stays loaded once opened.
  static const Loaded* const loaded = new Loaded(LoadOnce());
  if (!loaded->error.empty()) {
    *error = loaded->error;
    return nullptr;
  }
  return &loaded->api;
}

// A digest context freed on every way out.
struct Context {
  const CryptoApi* api;
  EVP_MD_CTX* ctx;
  // A copy of a Context would free the same ctx twice, so each is built in place and never passed
  // on.
  ~Context() {
    if (ctx != nullptr) api->md_ctx_free(ctx);
  }
};

// Bytes read and hashed per step, which keeps memory use the same for a file of any size.
constexpr size_t kBlock = 1 << 20;

}  // namespace

Result<std::string> Sha256Of(uint64_t size, const ReadBlockFn& read) {
  std::string error;
  const CryptoApi* api = Crypto(&error);
  if (api == nullptr) return Error(error);
  Context c{api, api->md_ctx_new()};
  if (c.ctx == nullptr || api->digest_init(c.ctx, api->sha256(), nullptr) != 1) {
    return Error("libcrypto cannot start a SHA-256");
  }
  std::string block;
  for (uint64_t at = 0; at < size;) {
    // The last step takes what remains: 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. With size 0
    // the loop is skipped and the result is the digest of no bytes.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - at));
    if (Status s = read(at, n, block); !s) return std::move(s).error();
    // digest_update is told to take n bytes, so a shorter block would make it read past the end.
    if (block.size() != n) return Error("the file is shorter than it was");
    if (api->digest_update(c.ctx, block.data(), n) != 1) return Error("SHA-256 failed");
    at += n;
  }
  // The buffer has room for the largest digest libcrypto makes; len then tells the real length,
  // which must be 32.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (api->digest_final(c.ctx, out, &len) != 1 || len != 32) return Error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

Status VerifyP256Sha256(std::string_view point, std::string_view message,
                        std::string_view signature) {
  std::string error;
  const CryptoApi* api = Crypto(&error);
  if (api == nullptr) return Error(error);
  // The key and the signature go to libcrypto in the one DER form each has.
  const std::string spki = updater::P256KeyToDer(point);
  const std::string der = updater::EcdsaSignatureToDer(signature);
  // d2i_PUBKEY moves the pointer it is given past the bytes it parsed, so it gets this separate
  // one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spki.data());
  // The deleter is the pkey_free pointer from the loaded table, as the program has no linked
  // symbol to name. It is not called for a null key.
  std::unique_ptr<EVP_PKEY, decltype(api->pkey_free)> key(
      api->d2i_pubkey(nullptr, &p, static_cast<long>(spki.size())), api->pkey_free);
  if (!key) return Error("the release key is not a point on P-256");
  Context c{api, api->md_ctx_new()};
  if (c.ctx == nullptr ||
      api->verify_init(c.ctx, nullptr, api->sha256(), nullptr, key.get()) != 1) {
    return Error("libcrypto cannot check an ECDSA signature");
  }
  // Hashes the message and checks the signature in one call. Only 1 means a match; 0 and negative
  // results both end in the mismatch error.
  const int r = api->verify(c.ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (r != 1) return Error("the signature does not match");
  return Ok();
}

}  // namespace qf::platform
