#include "support/release_key.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {

namespace {

void Openssl(const std::vector<std::string>& args, const std::string& input = "",
             std::string* out = nullptr) {
  RunOptions o;
  o.args = args;
  o.stdin_data = input;
  ProcResult r = RunCommand({"openssl"}, o);
  EXPECT_EQ(r.status, 0) << "openssl " << args[0] << ": " << r.err;
  if (out != nullptr) *out = r.out;
}

}  // namespace

ReleaseKey MakeReleaseKey(const std::string& dir, const std::string& name) {
  ReleaseKey k;
  k.private_pem_path = dir + "/" + name + ".pem";
  k.public_pem_path = dir + "/" + name + ".pub.pem";
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
           k.private_pem_path});
  Openssl({"pkey", "-in", k.private_pem_path, "-pubout", "-out", k.public_pem_path});
  k.public_pem = ReadFileOrDie(k.public_pem_path);
  return k;
}

std::string SignWith(const ReleaseKey& key, const std::string& data) {
  std::string sig;
  Openssl({"dgst", "-sha256", "-sign", key.private_pem_path}, data, &sig);
  return sig;
}

}  // namespace qf::test
