// The lines of the HTTP debug trace: credentials masked, secrets masked
// wherever they turn up, and nothing a server sends able to drive the
// terminal or forge a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_trace.h"

namespace qf::platform {
namespace {

TEST(HttpTraceLines, MaskCredentialsAndEscapeControls) {
  struct Case {
    const char* block;
    const char* want;
  } cases[] = {
      {"GET /v1/posts HTTP/1.1\r\nAuthorization: Bearer qf-key-0123456789\r\n\r\n",
       "> GET /v1/posts HTTP/1.1\n> Authorization: Bearer *************6789\n"},
      {"authorization:Basic dXNlcjpzZWNyZXQ=", "> authorization: Basic ************ZXQ=\n"},
      {"Proxy-Authorization: Basic cHg6cHc=", "> Proxy-Authorization: Basic ****cHc=\n"},
      {"Authorization: abcd", "> Authorization: ****\n"},
      // Control characters from the server: escapes, never the bytes.
      {"X-Evil: a\x1b]0;pwned\x07\x1b[2Jb", "> X-Evil: a\\u001b]0;pwned\\u0007\\u001b[2Jb\n"},
      {"X-Cr: one\rtwo\r\n", "> X-Cr: one\\rtwo\n"},
      {"X-C1: \xC2\x9B"
       "31m",
       "> X-C1: \\u009b31m\n"},
      {"\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    std::vector<std::string> secrets;
    EXPECT_EQ(FormatTraceLines('>', c.block, &secrets), c.want);
  }
}

// A credential seen once is masked in every later line, an echo by the
// server included, and also where the escaping of a control byte would
// otherwise have spelt it out.
TEST(HttpTraceLines, SecretsStayMaskedEverywhere) {
  std::vector<std::string> secrets;
  FormatTraceLines('>', "Authorization: Bearer qf-key-0123456789", &secrets);
  ASSERT_EQ(secrets, std::vector<std::string>{"qf-key-0123456789"});
  EXPECT_EQ(FormatTraceLines('<', "X-Echo: Bearer qf-key-0123456789, qf-key-0123456789", &secrets),
            "< X-Echo: Bearer *************6789, *************6789\n");
  EXPECT_EQ(FormatTraceLines('*', "qf-key-0123456789qf-key-0123456789", &secrets),
            "* *************6789*************6789\n");
  secrets = {"k\\u001b-secret"};
  EXPECT_EQ(FormatTraceLines('<', "X: k\x1b-secret", &secrets), "< X: **********cret\n");
}

// A short secret (a key of one letter) is masked where it stands as a
// value: a credential header, a word of a URL, a quoted value. Elsewhere
// the letter is ordinary text and stays.
TEST(HttpTraceLines, ShortSecretMaskedOnlyWhereItStands) {
  struct Case {
    char mark;
    const char* line;
    const char* want;
  } cases[] = {
      {'*', "base URL http://127.0.0.1:9/e1 (from --base-url)",
       "* base URL http://127.0.0.1:9/e1 (from --base-url)\n"},
      {'>', "User-Agent: quillforge/1.0.0 (linux; x86_64)",
       "> User-Agent: quillforge/1.0.0 (linux; x86_64)\n"},
      {'<', "Content-Type: application/json", "< Content-Type: application/json\n"},
      {'>', "Authorization: Bearer e", "> Authorization: Bearer ****\n"},
      {'>', "GET /v1/posts?caption=e&q=1 HTTP/1.1", "> GET /v1/posts?caption=****&q=1 HTTP/1.1\n"},
      {'<', "Location: e", "< Location: ****\n"},
      {'*', "following redirect 1 of at most 10 (302) to http://h/v1/e: no Authorization to carry",
       "* following redirect 1 of at most 10 (302) to http://h/v1/****: no Authorization to "
       "carry\n"},
      {'*', "failed after 3 ms: GET \"/e\": refused",
       "* failed after 3 ms: GET \"/****\": refused\n"},
      {'*', "Proxy auth using Basic with user 'e'", "* Proxy auth using Basic with user '****'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> secrets = {"e"};
    EXPECT_EQ(FormatTraceLines(c.mark, c.line, &secrets), c.want);
  }
}

}  // namespace
}  // namespace qf::platform
