// The release signature's pieces: the DER signature, the public key and the
// SHA256SUMS lines as parsed here, and the system's SHA-256 and ECDSA check
// against what the openssl command makes.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "updater/release_signature.h"

namespace qf::updater {
namespace {

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string Int(std::string_view content) {
  return std::string("\x02", 1) + static_cast<char>(content.size()) + std::string(content);
}
std::string Seq(std::string_view content) {
  return std::string("\x30", 1) + static_cast<char>(content.size()) + std::string(content);
}

TEST(ReleaseSignature, DerSignatureOnlyInItsOneEncoding) {
  const std::string r32(32, '\x11');
  const std::string s32(32, '\x22');
  const std::string high = std::string(1, '\x80') + std::string(31, '\x01');
  struct Case {
    const char* what;
    std::string der;
    std::string raw;  // empty: refused
  } cases[] = {
      {"plain", Seq(Int(r32) + Int(s32)), r32 + s32},
      {"short integers are left-padded", Seq(Int("\x05") + Int("\x7f")),
       std::string(31, '\0') + "\x05" + std::string(31, '\0') + "\x7f"},
      {"a high bit needs a zero in front", Seq(Int(std::string(1, '\0') + high) + Int(s32)),
       high + s32},
      {"negative", Seq(Int(high) + Int(s32)), ""},
      {"a needless leading zero", Seq(Int(std::string(1, '\0') + "\x05") + Int(s32)), ""},
      {"33 bytes of value", Seq(Int(std::string(1, '\x01') + r32) + Int(s32)), ""},
      {"zero r", Seq(Int(std::string(1, '\0')) + Int(s32)), ""},
      {"empty integer", Seq(Int("") + Int(s32)), ""},
      {"one integer", Seq(Int(r32)), ""},
      {"three integers", Seq(Int(r32) + Int(s32) + Int(s32)), ""},
      {"bytes after the sequence", Seq(Int(r32) + Int(s32)) + std::string(1, '\0'), ""},
      {"long-form length", "\x30\x81\x44" + Int(r32) + Int(s32), ""},
      {"length past the end", Seq(Int(r32) + Int(s32)).substr(0, 60), ""},
      {"not a sequence", "\x31" + Seq(Int(r32) + Int(s32)).substr(1), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> raw = EcdsaSignatureFromDer(c.der);
    if (c.raw.empty()) {
      ASSERT_FALSE(raw) << c.what;
      EXPECT_EQ(raw.error().message(), "the signature is not a DER ECDSA P-256 signature");
    } else {
      ASSERT_TRUE(raw) << c.what << ": " << raw.error().message();
      EXPECT_EQ(Hex(*raw), Hex(c.raw)) << c.what;
      EXPECT_EQ(Hex(EcdsaSignatureToDer(*raw)), Hex(c.der)) << c.what;
    }
  }
}

// A P-256 key made by openssl, and its DER form.
constexpr char kPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAExnKORDAo1VR/bV/0CHVD7aNjtlF0\n"
    "SIAeQ3l2+JbaNkMg8Pqozmth1FaEtQzNqDEKPkXv+JTEbszDo0SD210CyA==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kPoint[] =
    "c6728e443028d5547f6d5ff4087543eda363b6517448801e437976f896da3643"
    "20f0faa8ce6b61d45684b50ccda8310a3e45eff894c46eccc3a34483db5d02c8";

TEST(ReleaseSignature, PublicKeyIsAnUncompressedP256Point) {
  Result<std::string> point = P256KeyFromText(kPem);
  ASSERT_TRUE(point) << point.error().message();
  EXPECT_EQ(Hex(*point), kPoint);
  // The DER form, and the PEM with CR LF line ends, say the same.
  Result<std::string> from_der = P256KeyFromText(P256KeyToDer(*point));
  ASSERT_TRUE(from_der);
  EXPECT_EQ(*from_der, *point);
  std::string crlf;
  for (char c : std::string(kPem)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(P256KeyFromText(crlf));

  const std::string pem(kPem);
  const std::string der = P256KeyToDer(*point);
  // A private key in the place of the public one, made for this test only.
  test::TempDir dir;
  const std::string private_pem =
      test::ReadFileOrDie(test::MakeReleaseKey(dir.path()).private_pem_path);
  struct Case {
    const char* what;
    std::string text;
    std::string err;
  } cases[] = {
      {"P-384's curve", der.substr(0, 14) + "\x05\x2b\x81\x04\x00\x22" + der.substr(24),
       "the release key is not an uncompressed ECDSA P-256 public key"},
      {"a compressed point", der.substr(0, 26) + "\x02" + der.substr(27),
       "the release key is not an uncompressed ECDSA P-256 public key"},
      {"a point cut short", der.substr(0, der.size() - 1),
       "the release key is not an uncompressed ECDSA P-256 public key"},
      {"a private key", private_pem,
       "the release key is not an uncompressed ECDSA P-256 public key"},
      {"no end line", pem.substr(0, pem.find("-----END")),
       "the release key's PEM text has no end line"},
      {"not base64", "-----BEGIN PUBLIC KEY-----\nMFkw!\n-----END PUBLIC KEY-----\n",
       "the release key's PEM text is not base64"},
      {"base64 after padding", "-----BEGIN PUBLIC KEY-----\nMQ==MQ==\n-----END PUBLIC KEY-----\n",
       "the release key's PEM text is not base64"},
      {"empty", "", "the release key is not an uncompressed ECDSA P-256 public key"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = P256KeyFromText(c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.err) << c.what;
  }
}

TEST(ReleaseSignature, SumsGiveTheAssetsDigest) {
  const std::string a(64, 'a');
  const std::string b = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string sums;
    std::string digest;  // hex; empty: refused with err
    std::string err;
  } cases[] = {
      {"text mode", a + "  x.deb\n" + b + "  cli-linux-x64\n", Hex(Unhex(b)), ""},
      {"binary mode, no final line feed", b + " *cli-linux-x64", Hex(Unhex(b)), ""},
      {"a longer name is another file", a + "  cli-linux-x64.sig\n", "",
       "SHA256SUMS has no line for cli-linux-x64"},
      {"a name in a folder is another file", a + "  dist/cli-linux-x64\n", "",
       "SHA256SUMS has no line for cli-linux-x64"},
      {"empty", "", "", "SHA256SUMS has no line for cli-linux-x64"},
      {"named twice", a + "  cli-linux-x64\n" + b + "  cli-linux-x64\n", "",
       "SHA256SUMS names cli-linux-x64 twice"},
      {"one space", a + " cli-linux-x64\n", "",
       "SHA256SUMS line 1 is not a SHA-256 and a file name"},
      {"63 digits", a.substr(1) + "  cli-linux-x64\n", "",
       "SHA256SUMS line 1 is not a SHA-256 and a file name"},
      {"not hex", a + "  x\n" + std::string(63, 'a') + "g  cli-linux-x64\n", "",
       "SHA256SUMS line 2 is not a SHA-256 and a file name"},
      {"a blank line", a + "  x\n\n" + b + "  cli-linux-x64\n", "",
       "SHA256SUMS line 2 is not a SHA-256 and a file name"},
      {"no name", a + "  \n", "", "SHA256SUMS line 1 is not a SHA-256 and a file name"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = DigestForAsset(c.sums, "cli-linux-x64");
    if (c.digest.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.err) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(Hex(*r), c.digest) << c.what;
    }
  }
}

platform::ReadBlockFn ReadFrom(const std::string& data) {
  return [&data](uint64_t offset, size_t n, std::string& out) {
    out = data.substr(offset, n);
    return Ok();
  };
}

TEST(ReleaseSignature, SystemSha256) {
  const std::string empty;
  Result<std::string> d = platform::Sha256Of(0, ReadFrom(empty));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(Hex(*d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Over several of its 1 MiB blocks.
  const std::string big((1 << 20) * 2 + 3, 'a');
  d = platform::Sha256Of(big.size(), ReadFrom(big));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(Hex(*d), "94444f79251aaf2956ac6d46ef04f4e1cb8aa188d97f21fecd00e068e2b235b2");
}

// The system checks what openssl signs, and nothing else.
TEST(ReleaseSignature, SystemVerifiesOpensslSignatures) {
  test::TempDir dir;
  test::ReleaseKey key = test::MakeReleaseKey(dir.path());
  test::ReleaseKey other = test::MakeReleaseKey(dir.path(), "other");
  const std::string message = "abc  cli-linux-x64\n";
  Result<std::string> point = P256KeyFromText(key.public_pem);
  Result<std::string> other_point = P256KeyFromText(other.public_pem);
  ASSERT_TRUE(point && other_point);
  Result<std::string> sig = EcdsaSignatureFromDer(test::SignWith(key, message));
  ASSERT_TRUE(sig) << sig.error().message();

  EXPECT_TRUE(platform::VerifyP256Sha256(*point, message, *sig));
  std::string flipped = *sig;
  flipped[40] ^= 1;
  std::string changed = message;
  changed[0] = 'b';
  std::string off_curve = *point;
  off_curve[63] ^= 1;
  struct Case {
    const char* what;
    std::string point, message, sig, err;
  } cases[] = {
      {"another key", *other_point, message, *sig, "the signature does not match"},
      {"a changed message", *point, changed, *sig, "the signature does not match"},
      {"a changed signature", *point, message, flipped, "the signature does not match"},
      {"a point off the curve", off_curve, message, *sig,
       "the release key is not a point on P-256"},
  };
  for (const Case& c : cases) {
    Status s = platform::VerifyP256Sha256(c.point, c.message, c.sig);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().message(), c.err) << c.what;
  }
}

}  // namespace
}  // namespace qf::updater
