// posts create, posts update and media create-upload-url as a user runs
// them: the JSON body each option line produces, byte for byte as the
// service receives it, and the failures that stop a run before anything is
// sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "sk_test_write_0123456789";
constexpr char kAnswer[] = R"({"id":"post_1","status":"scheduled"})";

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PostWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.On("POST /v1/posts", Reply::Json(201, kAnswer)); }

  // The program with the key in the environment and the test server as the
  // service; the config folder is a fresh temporary one.
  ProcResult Run(std::vector<std::string> args, bool with_key = true) {
    args.push_back("--base-url");
    args.push_back(server_.url());
    std::map<std::string, std::string> env = {
        {"HOME", home_.path()}, {"APPDATA", home_.path()}, {"NO_UPDATE_CHECK", "true"}};
    if (with_key) env["QUILLFORGE_API_KEY"] = kKey;
    return RunProgram(std::move(args), std::move(env));
  }

  // Runs a command that must send exactly one request and succeed; returns
  // that request.
  RecordedRequest RunOne(const std::vector<std::string>& args) {
    server_.ClearRecords();
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(server_.request_count(), 1u) << ::testing::PrintToString(args);
    return server_.last_request();
  }

  TempDir home_;
  TestServer server_;
};

struct BodyCase {
  std::vector<std::string> args;  // after the command's own words
  std::string body;
};

TEST_F(PostWriteTest, CreateBodies) {
  const std::vector<std::string> base = {"posts", "create",           "--caption",
                                         "Hi",    "--social-account", "1"};
  const std::vector<BodyCase> cases = {
      // Integer lists gather every occurrence in order.
      {{"--social-account", "2,3", "--social-account", "-4"},
       R"({"caption":"Hi","social_accounts":[1,2,3,-4]})"},
      {{"--social-account", "9223372036854775807"},
       R"({"caption":"Hi","social_accounts":[1,9223372036854775807]})"},
      // An empty schedule is left out; any other text goes as typed.
      {{"--scheduled-at="}, R"({"caption":"Hi","social_accounts":[1]})"},
      {{"--scheduled-at", "null"},
       R"({"caption":"Hi","scheduled_at":"null","social_accounts":[1]})"},
      {{"--scheduled-at", "2025-01-15T09:00:00Z"},
       R"({"caption":"Hi","scheduled_at":"2025-01-15T09:00:00Z","social_accounts":[1]})"},
      // Draft only when true.
      {{"--is-draft=false"}, R"({"caption":"Hi","social_accounts":[1]})"},
      {{"--is-draft"}, R"({"caption":"Hi","is_draft":true,"social_accounts":[1]})"},
      // Only the exact text "true" enables processing; empty sends nothing.
      {{"--processing-enabled", "true"},
       R"({"caption":"Hi","processing_enabled":true,"social_accounts":[1]})"},
      {{"--processing-enabled", "yes"},
       R"({"caption":"Hi","processing_enabled":false,"social_accounts":[1]})"},
      {{"--processing-enabled", "TRUE"},
       R"({"caption":"Hi","processing_enabled":false,"social_accounts":[1]})"},
      {{"--processing-enabled", "1"},
       R"({"caption":"Hi","processing_enabled":false,"social_accounts":[1]})"},
      {{"--processing-enabled="}, R"({"caption":"Hi","social_accounts":[1]})"},
      // JSON options are parsed and written again: sorted, compact, escaped.
      {{"--platform-configurations", "null"},
       R"({"caption":"Hi","platform_configurations":null,"social_accounts":[1]})"},
      {{"--platform-configurations", " { \"tiktok\" : {\"z\": 1.50, \"a\" : [ true, \"<b>\" ]} } "},
       R"({"caption":"Hi","platform_configurations":{"tiktok":{"a":[true,"\u003cb\u003e"],"z":1.5}},"social_accounts":[1]})"},
      {{"--platform-configurations="}, R"({"caption":"Hi","social_accounts":[1]})"},
      {{"--account-configurations", "[{\"social_account_id\":1}]"},
       R"({"account_configurations":[{"social_account_id":1}],"caption":"Hi","social_accounts":[1]})"},
      // Long integers pass when a double holds them exactly; digits inside
      // strings are left alone.
      {{"--account-configurations",
        R"({"a":9007199254740992,"b":1000000000000000000000,"c":"1234567890123456789"})"},
       R"({"account_configurations":{"a":9007199254740992,"b":1e+21,"c":"1234567890123456789"},"caption":"Hi","social_accounts":[1]})"},
      // Both attachment lists go together; commas stay inside a value.
      {{"--media", "med_1", "--media-url", "https://cdn.example/a,b.png", "--media", "med_2"},
       R"({"caption":"Hi","media":["med_1","med_2"],"media_urls":["https://cdn.example/a,b.png"],"social_accounts":[1]})"},
      // An empty media value still counts as given.
      {{"--media="}, R"({"caption":"Hi","media":[""],"social_accounts":[1]})"},
  };
  for (const BodyCase& c : cases) {
    RecordedRequest req = RunOne(Concat(base, c.args));
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/posts");
    EXPECT_EQ(req.body, c.body) << ::testing::PrintToString(c.args);
  }
}

TEST_F(PostWriteTest, CreateSendsJsonWithTheKeyAndPrintsTheAnswer) {
  server_.ClearRecords();
  ProcResult r = Run({"posts", "create", "--caption", "Hi", "--social-account", "1,2",
                      "--social-account", "3", "--raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnswer);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest req = server_.last_request();
  EXPECT_EQ(req.body, R"({"caption":"Hi","social_accounts":[1,2,3]})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kKey);

  // The default table form lists the answer's members.
  r = Run({"posts", "create", "--caption", "Hi", "--social-account", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("post_1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scheduled"), std::string::npos) << r.out;
}

TEST_F(PostWriteTest, UpdateBodies) {
  server_.On("PATCH /v1/posts/post_1", Reply::Json(200, kAnswer));
  const std::vector<std::string> base = {"posts", "update", "post_1"};
  const std::vector<BodyCase> cases = {
      // Nothing given: an empty object, still sent.
      {{}, "{}"},
      // Every given option is sent, even empty or false.
      {{"--caption="}, R"({"caption":""})"},
      {{"--scheduled-at="}, R"({"scheduled_at":null})"},
      {{"--scheduled-at", "null"}, R"({"scheduled_at":null})"},
      {{"--scheduled-at", "NULL"}, R"({"scheduled_at":"NULL"})"},
      {{"--is-draft=false"}, R"({"is_draft":false})"},
      {{"--is-draft"}, R"({"is_draft":true})"},
      {{"--processing-enabled="}, R"({"processing_enabled":false})"},
      {{"--processing-enabled", "yes"}, R"({"processing_enabled":false})"},
      {{"--processing-enabled", "true"}, R"({"processing_enabled":true})"},
      {{"--platform-configurations", "null"}, R"({"platform_configurations":null})"},
      {{"--account-configurations", "{\"b\":2, \"a\":1e2}"},
       R"({"account_configurations":{"a":100,"b":2}})"},
      {{"--social-account", "3", "--social-account", "1,2"}, R"({"social_accounts":[3,1,2]})"},
      {{"--media", "med_1", "--media-url", "https://cdn.example/x.png"},
       R"({"media":["med_1"],"media_urls":["https://cdn.example/x.png"]})"},
      // The identifier may stand after the options.
      {{"--caption", "New", "--scheduled-at", "2025-01-20T15:00:00Z"},
       R"({"caption":"New","scheduled_at":"2025-01-20T15:00:00Z"})"},
  };
  for (const BodyCase& c : cases) {
    RecordedRequest req = RunOne(Concat(base, c.args));
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.target, "/v1/posts/post_1");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.body, c.body) << ::testing::PrintToString(c.args);
  }

  // The identifier is one escaped path segment.
  server_.On("PATCH /v1/posts/a%2Fb%20c", Reply::Json(200, kAnswer));
  RecordedRequest req = RunOne({"posts", "update", "--is-draft", "a/b c"});
  EXPECT_EQ(req.target, "/v1/posts/a%2Fb%20c");
  EXPECT_EQ(req.body, R"({"is_draft":true})");
}

TEST_F(PostWriteTest, UpdateWithNothingPrintsTheAnswer) {
  server_.On("PATCH /v1/posts/post_1", Reply::Json(200, kAnswer));
  ProcResult r = Run({"posts", "update", "post_1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"post_1\",\n  \"status\": \"scheduled\"\n}\n");
  EXPECT_EQ(server_.last_request().body, "{}");
}

TEST_F(PostWriteTest, CreateUploadURL) {
  server_.On("POST /v1/media/create-upload-url",
             Reply::Json(200, R"({"media_id":"med_1","upload_url":"https://up.example/x"})"));
  const std::vector<std::string> base = {"media",     "create-upload-url", "--name",
                                         "photo.jpg", "--mime-type",       "image/jpeg"};
  const std::vector<BodyCase> cases = {
      {{"--size-bytes", "0x10"},
       R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":16})"},
      {{"--size-bytes", "010"}, R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":8})"},
      {{"--size-bytes", "1_000"},
       R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":1000})"},
      // Sent as typed, not checked: a negative size and the largest one.
      {{"--size-bytes", "-5"}, R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":-5})"},
      {{"--size-bytes", "9223372036854775807"},
       R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":9223372036854775807})"},
  };
  for (const BodyCase& c : cases) {
    RecordedRequest req = RunOne(Concat(base, c.args));
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/media/create-upload-url");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.body, c.body) << ::testing::PrintToString(c.args);
  }
}

// Every case fails before a request leaves the program.
TEST_F(PostWriteTest, FailuresSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool with_key = true;
  } cases[] = {
      {{"posts", "update", "post_1", "--platform-configurations="},
       "Error: invalid --platform-configurations JSON: unexpected end of JSON input\n"},
      {{"posts", "update", "post_1", "--account-configurations="},
       "Error: invalid --account-configurations JSON: unexpected end of JSON input\n"},
      // The platform option is read first, whatever the order on the line.
      {{"posts", "create", "--caption", "x", "--social-account", "1", "--account-configurations",
        "nope", "--platform-configurations", "{"},
       "Error: invalid --platform-configurations JSON: unexpected end of JSON input\n"},
      {{"posts", "create", "--caption", "x", "--social-account", "1", "--account-configurations",
        "{'a':1}"},
       "Error: invalid --account-configurations JSON: invalid character '\\'' looking for "
       "beginning of object key string\n"},
      // Exactly one value: text after it is an error.
      {{"posts", "update", "post_1", "--platform-configurations", "{} {}"},
       "Error: invalid --platform-configurations JSON: invalid character '{' after top-level "
       "value\n"},
      // A long ID would reach the service with other last digits: refused.
      {{"posts", "update", "post_1", "--account-configurations",
        R"({"1":{"board_id":1234567890123456789}})"},
       "Error: invalid --account-configurations JSON: number 1234567890123456789 is too long to "
       "be sent exactly; give it as a string\n"},
      {{"posts", "update", "post_1", "--platform-configurations", "[-9007199254740993]"},
       "Error: invalid --platform-configurations JSON: number -9007199254740993 is too long to be "
       "sent exactly; give it as a string\n"},
      // Required options are checked by the framework.
      {{"posts", "create", "--caption", "x"},
       "Error: required flag(s) \"social-account\" not set\n"},
      {{"media", "create-upload-url"},
       "Error: required flag(s) \"mime-type\", \"name\", \"size-bytes\" not set\n"},
      {{"media", "create-upload-url", "--name", "a", "--mime-type", "b", "--size-bytes", "abc"},
       "Error: invalid argument \"abc\" for \"--size-bytes\" flag: ParseInt: parsing \"abc\": "
       "invalid syntax\n"},
      {{"posts", "update"}, "Error: accepts 1 arg(s), received 0\n"},
      // Without a key the command ends before it looks at its options.
      {{"posts", "create", "--caption", "x", "--social-account", "1", "--platform-configurations",
        "{"},
       "Error: API key not set. Provide --api-key, set QUILLFORGE_API_KEY, or run `quillforge "
       "configure --api-key <key>`\n",
       false},
  };
  for (const auto& c : cases) {
    server_.ClearRecords();
    ProcResult r = Run(c.args, c.with_key);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(server_.request_count(), 0u) << ::testing::PrintToString(c.args);
  }
}

TEST_F(PostWriteTest, ServiceRefusalIsReportedWithItsAnswer) {
  server_.On("POST /v1/posts", Reply::Json(422, R"({"error":"caption too long"})"));
  ProcResult r = Run({"posts", "create", "--caption", "x", "--social-account", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: HTTP 422\n{\"error\":\"caption too long\"}\nError: request failed with status "
            "422\n");
}

}  // namespace
}  // namespace qf::test
