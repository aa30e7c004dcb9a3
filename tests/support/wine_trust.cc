#include "support/wine_trust.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {

namespace {

std::vector<std::string> Wine() {
  std::vector<std::string> words;
  const char* l = std::getenv("QUILLFORGE_TEST_LAUNCHER");
  std::istringstream in(l && *l ? l : "wine");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

ProcResult Run(std::vector<std::string> command, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  return RunCommand(command, o);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

}  // namespace

WineTrustedCa::WineTrustedCa() {
  TempDir dir;
  const std::string der = dir.File("ca.der");
  ProcResult r =
      Run({"openssl"}, {"x509", "-in", TestServer::CaFile(), "-outform", "DER", "-out", der});
  if (r.status != 0) {
    error_ = "openssl: " + r.err;
    return;
  }
  r = Run({"openssl"}, {"x509", "-in", TestServer::CaFile(), "-noout", "-fingerprint", "-sha1"});
  // "SHA1 Fingerprint=AB:CD:..." names the certificate in the store.
  const size_t eq = r.out.find('=');
  if (r.status != 0 || eq == std::string::npos) {
    error_ = "openssl: " + r.err;
    return;
  }
  std::string thumbprint;
  for (char c : r.out.substr(eq + 1)) {
    if (c != ':' && c != '\n') thumbprint += c;
  }
  // The store's serialized form: the certificate as property 32, with a
  // reserved word of 1 and its length before it.
  const std::string cert = ReadFileOrDie(der);
  const std::string blob = Le32(32) + Le32(1) + Le32(static_cast<uint32_t>(cert.size())) + cert;
  key_ = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint;
  std::vector<std::string> reg = Wine();
  reg.push_back("reg");
  r = Run(reg, {"add", key_, "/v", "Blob", "/t", "REG_BINARY", "/d", Hex(blob), "/f"});
  if (r.status != 0) {
    error_ = "reg add: " + r.out + r.err;
    key_.clear();
  }
}

WineTrustedCa::~WineTrustedCa() {
  if (key_.empty()) return;
  std::vector<std::string> reg = Wine();
  reg.push_back("reg");
  Run(reg, {"delete", key_, "/f"});
}

}  // namespace qf::test
