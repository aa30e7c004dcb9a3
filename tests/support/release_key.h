// Throwaway release keys for the tests, made with the openssl command: an
// ECDSA P-256 key pair in a temporary folder, and signatures as the release
// script makes them (`openssl dgst -sha256 -sign`).
#pragma once

#include <string>

namespace qf::test {

struct ReleaseKey {
  std::string private_pem_path;  // the private key's file, in the folder given
  std::string public_pem_path;   // the public key's file
  std::string public_pem;        // its text
};

// A fresh key pair written in `dir`, under `name`.pem and `name`.pub.pem.
// Fails the calling test when openssl cannot make one.
ReleaseKey MakeReleaseKey(const std::string& dir, const std::string& name = "release");

// The DER ECDSA-with-SHA-256 signature of `data` by `key`.
std::string SignWith(const ReleaseKey& key, const std::string& data);

}  // namespace qf::test
