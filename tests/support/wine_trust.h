// Trust in the tests' certificate authority for the Windows program under
// Wine. Wine's TLS reads no SSL_CERT_FILE: it trusts what the prefix's root
// certificate store holds, so the authority is put there for the life of
// this object and taken out again.
//
//   WineTrustedCa trust;
//   ASSERT_EQ(trust.error(), "");
//   ... run the program against "https://localhost:<port>" ...
//
// Wine checks the server's name against the certificate's DNS names only
// (not its IP addresses), so the test server is reached as localhost.
#pragma once

#include <string>

namespace qf::test {

class WineTrustedCa {
 public:
  WineTrustedCa();  // adds TestServer::CaFile() to the root store
  ~WineTrustedCa();
  WineTrustedCa(const WineTrustedCa&) = delete;
  WineTrustedCa& operator=(const WineTrustedCa&) = delete;

  // Empty once the authority is in the store; otherwise what failed.
  const std::string& error() const { return error_; }

 private:
  std::string key_;  // the registry key of the certificate
  std::string error_;
};

}  // namespace qf::test
