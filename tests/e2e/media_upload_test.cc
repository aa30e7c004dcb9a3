// media upload FILE and posts create --media-file as a user runs them: the
// upload URL request and the PUT of the file, with their headers, against
// the recording server standing in for both the service and the storage
// behind the signed URL; the failures, each with nothing on standard output;
// the progress line on a terminal; and the whole loop against the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "json/json.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

using namespace std::string_literals;

// ExpectPut searches the PUT's header values for this text, so it must be long and odd enough not
// to turn up in one by chance.
constexpr char kKey[] = "sk_test_upload_0123456789";
// The s suffix matters: the text holds zero bytes, and a string built from the bare literal would
// end at the first of them, 4 bytes in. With it the content is 26 bytes long, the size the
// messages and requests below must give.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01 a small photo"s;
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR a small scan"s;
// The literal is split after \x18 because a hex escape takes in as many hex digits as follow it,
// and the f of ftyp is one: joined, it would be read as \x18f.
const std::string kMp4 =
    "\x00\x00\x00\x18"
    "ftypmp42\x00\x00\x00\x00 a short clip"s;

// The headers a PUT to a signed URL may carry: ours, and what HTTP itself
// adds.
const std::set<std::string> kPutHeaders = {"content-type", "content-length",  "user-agent", "host",
                                           "accept",       "accept-encoding", "connection"};

// Fixture that runs the program against one recording server, so a single list of requests shows
// both the API calls and the uploads, in the order they came. Tests use Once for answers that are
// used up and On for a standing answer; a queued Once answer goes out before the standing one.
class MediaUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileOrDie(dir_.File("photo.jpg"), kJpeg);
    WriteFileOrDie(dir_.File("scan.png"), kPng);
    // The capital extension is deliberate: the tests expect video/mp4 from it without --mime-type,
    // so extensions must be matched whatever their case.
    WriteFileOrDie(dir_.File("clip.MP4"), kMp4);
    // Unless a test says otherwise, every upload URL request is answered
    // with med_1.
    server_.On("POST /v1/media/create-upload-url",
               UploadURLAnswer("med_1", "/storage/med_1?signature=abc%2F1"));
    // The route names no query, yet it also answers the signed target above: requests are matched
    // by path. Setting the same route again in a test replaces this answer.
    server_.On("PUT /storage/med_1", Reply::Text(200, ""));
  }

  // An answer with this media ID and a URL on the recording server.
  Reply UploadURLAnswer(const std::string& media_id, const std::string& target) {
    // The upload URL points back at server_, which is how the PUT lands in the same record as the
    // request that asked for it.
    return Reply::Json(200, R"({"expires_at":"2025-01-01T00:00:00Z","media_id":")" + media_id +
                                R"(","upload_url":")" + server_.url() + target + "\"}");
  }
  // The next upload URL requests, in turn, answered with these.
  void AnswerUploadURL(const std::string& media_id, const std::string& target) {
    // Calls queue up: med_1 then med_2 answers the first file with med_1 and the second with
    // med_2. Once the queue is empty, the answer from SetUp applies again, with its signature in
    // the target.
    server_.Once("POST /v1/media/create-upload-url", UploadURLAnswer(media_id, target));
  }

  // Builds a run without starting it, so a test can still change the terminal, the environment or
  // the start hook. The server's URL must stay the last argument: the https test replaces it
  // through args.back().
  RunOptions Options(std::vector<std::string> args) {
    args.insert(args.end(), {"--base-url", server_.url()});
    RunOptions o;
    o.args = std::move(args);
    // A home directory of the test's own keeps a developer's stored settings out of the run. The
    // update check is off because its notice would land in standard error, which many tests
    // compare as a whole.
    o.env = {{"HOME", home_.path()},
             {"APPDATA", home_.path()},
             {"NO_UPDATE_CHECK", "true"},
             {"QUILLFORGE_API_KEY", kKey}};
    o.cwd = dir_.path();  // files are named relative to it
    return o;
  }
  ProcResult Run(std::vector<std::string> args) { return RunProgram(Options(std::move(args))); }

  // Asserts that `req` is the PUT of `body` as `type` with only the headers
  // a signed URL may get.
  static void ExpectPut(const RecordedRequest& req, const std::string& target,
                        const std::string& type, const std::string& body) {
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, target);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
    // contents.
    EXPECT_TRUE(req.body == body) << "the file was not sent whole: " << req.body.size() << " of "
                                  << body.size() << " bytes";
    EXPECT_EQ(req.Header("Content-Type"), type);
    EXPECT_EQ(req.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(req.Header("User-Agent").starts_with("quillforge/")) << req.Header("User-Agent");
    EXPECT_FALSE(req.HasHeader("Authorization")) << "the key went to the upload URL";
    // The list of allowed names catches a header nobody thought to forbid. Names are lowered first
    // because HTTP header names have no case. The values are searched for the key as well, in case
    // it travels under an allowed name.
    for (const auto& [name, value] : req.headers) {
      EXPECT_EQ(kPutHeaders.count(ascii::Lower(name)), 1u) << name << ": " << value;
      EXPECT_EQ(value.find(kKey), std::string::npos) << name;
    }
  }

  TempDir home_, dir_;
  TestServer server_;
};

TEST_F(MediaUploadTest, AsksForTheURLThenPutsTheFileWithOnlyItsOwnHeaders) {
  ProcResult r = Run({"media", "upload", "photo.jpg", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The upload URL request's answer, in the output form asked for.
  Result<json::Value> out = json::Parse(r.out);
  ASSERT_TRUE(out.has_value()) << r.out;
  EXPECT_EQ(out->Find("media_id")->as_string(), "med_1");
  EXPECT_TRUE(r.out.starts_with("{\n  \"expires_at\"")) << r.out;
  // The confirmation goes to standard error, which leaves standard output as pure JSON for the
  // parse above. For this file it reads "Uploaded photo.jpg (26 bytes) as media med_1."
  EXPECT_EQ(r.err,
            "Uploaded photo.jpg (" + std::to_string(kJpeg.size()) + " bytes) as media med_1.\n");

  std::vector<RecordedRequest> reqs = server_.requests();
  // Must be an ASSERT: the lines below index the vector, and with fewer requests they would read
  // past its end.
  ASSERT_EQ(reqs.size(), 2u);
  // As media create-upload-url sends it.
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/media/create-upload-url");
  EXPECT_EQ(reqs[0].body, R"({"mime_type":"image/jpeg","name":"photo.jpg","size_bytes":)" +
                              std::to_string(kJpeg.size()) + "}");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kKey);
  // The signed URL is its own credential, even on the API's own origin.
  ExpectPut(reqs[1], "/storage/med_1?signature=abc%2F1", "image/jpeg", kJpeg);
  EXPECT_EQ(reqs[1].path, "/storage/med_1");

  // The table form.
  r = Run({"media", "upload", "photo.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("media_id"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("med_1"), std::string::npos) << r.out;
}

TEST_F(MediaUploadTest, NameAndTypeFromThePathOrTheOptions) {
  WriteFileOrDie(dir_.File("scan.dat"), kPng);
  WriteFileOrDie(dir_.File("text.jpg"), "not a photo at all");
  // Opened by its wide name on Windows; sent as UTF-8.
  WriteFileOrDie(dir_.File("фото 1.JPG"), kJpeg);
  // args follows "media upload"; name and type are what the upload URL request must carry, and
  // type and body what the PUT must. The last case gives an empty --name=, which must be sent as
  // an empty name and not replaced by clip.MP4.
  struct Case {
    std::vector<std::string> args;
    std::string name, type;
    std::string body;
  } cases[] = {
      {{"clip.MP4"}, "clip.MP4", "video/mp4", kMp4},
      {{"фото 1.JPG"}, "фото 1.JPG", "image/jpeg", kJpeg},
      {{"./scan.png"}, "scan.png", "image/png", kPng},
      {{"scan.dat", "--mime-type", "image/png"}, "scan.dat", "image/png", kPng},
      // Given, the type is taken on trust, whatever the bytes.
      {{"text.jpg", "--mime-type", "image/jpeg"}, "text.jpg", "image/jpeg", "not a photo at all"},
      {{"photo.jpg", "--name", "Été à Nice.jpg"}, "Été à Nice.jpg", "image/jpeg", kJpeg},
      {{"clip.MP4", "--mime-type", "video/x-custom", "--name="}, "", "video/x-custom", kMp4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The server is shared by the cases, so without this reqs[0] would still be the first case's
    // request.
    server_.ClearRecords();
    AnswerUploadURL("med_1", "/storage/med_1");
    std::vector<std::string> args = {"media", "upload"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RecordedRequest> reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    json::Value want = json::Value::Object();
    want.Set("name", json::Value::String(c.name));
    want.Set("mime_type", json::Value::String(c.type));
    want.Set("size_bytes", json::Value::Integer(static_cast<int64_t>(c.body.size())));
    // The members are set with name first, but both sides must come out in the encoder's order.
    // For scan.dat that is mime_type, name, size_bytes, the same order the literal in the previous
    // test spells out.
    EXPECT_EQ(reqs[0].body, json::Encode(want));
    ExpectPut(reqs[1], "/storage/med_1", c.type, c.body);
  }
}

// Each fails before any request, with exit status 1 and nothing on standard
// output.
TEST_F(MediaUploadTest, FileErrorsSendNothing) {
  WriteFileOrDie(dir_.File("empty.png"), "");
  WriteFileOrDie(dir_.File("notes.txt"), "hello");
  // PNG bytes under a .jpg name: the error can name the format it recognises. The four bytes of
  // short.gif below stop before a full GIF signature, so there the message names no format.
  WriteFileOrDie(dir_.File("fake.jpg"), kPng);
  WriteFileOrDie(dir_.File("short.gif"), "GIF8");
  // The directory has an accepted extension so that the failure comes from reading it and not from
  // an unknown type.
  mkdir(dir_.File("folder.jpg").c_str(), 0755);
  // err is the whole of standard error, compared exactly unless system_words is set and the
  // Windows program is under test.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // The system's own words follow (Windows words a missing file its way).
    bool system_words = false;
  } cases[] = {
      {{"missing.jpg"}, "Error: open missing.jpg: no such file or directory\n", true},
      {{"folder.jpg"}, "Error: read folder.jpg: is a directory\n"},
      {{"empty.png"}, "Error: empty.png is empty: there is nothing to upload\n"},
      {{"notes.txt"},
       "Error: cannot tell the MIME type of notes.txt from its extension; give it with "
       "--mime-type (such as --mime-type image/jpeg)\n"},
      {{"fake.jpg"},
       "Error: fake.jpg does not look like image/jpeg, the type of its extension: its first "
       "bytes are those of a PNG image; give --mime-type to upload it as a type of your choice\n"},
      {{"short.gif"},
       "Error: short.gif does not look like image/gif, the type of its extension: its first "
       "bytes are not those of that type; give --mime-type to upload it as a type of your "
       "choice\n"},
      {{}, "Error: accepts 1 arg(s), received 0\n"},
      {{"photo.jpg", "scan.png"}, "Error: accepts 1 arg(s), received 2\n"},
      // The files of posts create are all checked before the first is sent.
      {{"posts", "create", "--caption", "x", "--social-account", "1", "--media-file", "photo.jpg",
        "--media-file", "notes.txt"},
       "Error: cannot tell the MIME type of notes.txt from its extension; upload it with "
       "\"quillforge media upload notes.txt --mime-type ...\" and attach its media ID with "
       "--media\n"},
      // So are the other options, before anything is uploaded.
      {{"posts", "create", "--caption", "x", "--social-account", "1", "--media-file", "photo.jpg",
        "--platform-configurations", "{"},
       "Error: invalid --platform-configurations JSON: unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server_.ClearRecords();
    std::vector<std::string> args = c.args;
    // Cases that start with "posts" are full commands; the others get "media upload" put in front.
    // The empty case becomes a bare "media upload", which gives "received 0"; empty() is tested
    // first because args[0] does not exist there.
    if (args.empty() || args[0] != "posts") args.insert(args.begin(), {"media", "upload"});
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.system_words && TestingWindowsProgram()) {
      // Cuts the message after its last ": ", so "Error: open missing.jpg: no such file or
      // directory" leaves "Error: open missing.jpg: " to compare and the system's wording is free
      // to differ.
      const std::string lead = c.err.substr(0, c.err.rfind(": ") + 2);
      EXPECT_TRUE(r.err.starts_with(lead) && r.err.ends_with("\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Zero also for the posts create cases, where photo.jpg itself is good: a bad second file or a
    // bad option must be found before the first upload starts.
    EXPECT_EQ(server_.request_count(), 0u);
  }
}

TEST_F(MediaUploadTest, UnreadableAndUndecodableFilesSendNothing) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "POSIX permissions and byte-string names";
  // The bytes FF and FE occur nowhere in valid UTF-8, so this name cannot be put into the JSON
  // request as text.
  WriteFileOrDie(dir_.File("\xFF\xFE.jpg"), kJpeg);
  ProcResult r = Run({"media", "upload", "\xFF\xFE.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: the name of \xFF\xFE.jpg is not UTF-8 text; give the name to upload it as "
            "with --name\n");
  if (geteuid() != 0) {  // root reads anything
    // Mode 0 does not get in the way of cleaning up: removing a file takes permission on its
    // directory, not on the file.
    chmod(dir_.File("photo.jpg").c_str(), 0);
    r = Run({"media", "upload", "photo.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: open photo.jpg: permission denied\n");
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(MediaUploadTest, AnUnusableUploadURLAnswerIsShown) {
  // The note about media left waiting depends on a usable ID. It is expected in the first case,
  // where media_id is text, but not in the second, where it is the number 7, nor for an answer
  // that is not JSON.
  struct Case {
    std::string answer;
    std::string err;
  } cases[] = {
      {R"({"media_id":"med_1"})",
       "Error: uploading photo.jpg: the upload URL request answered without a text upload_url: "
       "{\"media_id\":\"med_1\"} (media med_1 was made for it and waits on the service for its "
       "file; it expires after 24 hours)\n"},
      {R"({"media_id":7,"upload_url":"http://127.0.0.1:1/x"})",
       "Error: uploading photo.jpg: the upload URL request answered without a text media_id: "
       "{\"media_id\":7,\"upload_url\":\"http://127.0.0.1:1/x\"}\n"},
      {"<html>busy</html>",
       "Error: uploading photo.jpg: the upload URL request answered with no JSON object: "
       "<html>busy</html>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.ClearRecords();
    server_.Once("POST /v1/media/create-upload-url", Reply::Json(200, c.answer));
    ProcResult r = Run({"media", "upload", "photo.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.request_count(), 1u) << "no PUT";
  }

  // The service refusing the request: its answer, then the file named.
  server_.ClearRecords();
  server_.Once("POST /v1/media/create-upload-url",
               Reply::Json(400, R"({"error":"mime_type not allowed"})"));
  ProcResult r = Run({"media", "upload", "photo.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two errors are expected: the service's status and body as they came, then the line that names
  // the file. No media is mentioned, since a refused request gave no ID.
  EXPECT_EQ(r.err,
            "Error: HTTP 400\n{\"error\":\"mime_type not allowed\"}\nError: uploading photo.jpg: "
            "request failed with status 400\n");
}

// A file meant for an https service never travels unencrypted.
TEST_F(MediaUploadTest, AnHttpsServiceGetsNoPlainUploadURL) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the test CA is given to the Linux program";
  // Two servers take part: this one plays the https service, while the fixture's plain one is
  // where the upload URL leads and would record a PUT sent there.
  TestServer tls(TestServer::Scheme::kHttps);
  tls.On("POST /v1/media/create-upload-url",
         Reply::Json(200, R"({"media_id":"med_1","upload_url":")" + server_.url() + "/x\"}"));
  RunOptions o = Options({"media", "upload", "photo.jpg"});
  o.args.back() = tls.url();  // --base-url
  // Makes the program accept the test server's certificate. Without it the first request would
  // fail on the certificate and the check of the upload URL would not be reached.
  o.env["SSL_CERT_FILE"] = TestServer::CaFile();
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: uploading photo.jpg: the upload URL \"" + server_.url() +
                       "/x\" is not an https URL (media med_1 was made for it and waits on the "
                       "service for its file; it expires after 24 hours)\n");
  EXPECT_EQ(tls.request_count(), 1u);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(MediaUploadTest, AFailedPutNamesTheFileAndTheMediaLeftWaiting) {
  // A standing answer, not a queued one: a second try would get the same 403 and show up as a
  // third request in the count below.
  server_.On("PUT /storage/med_1", Reply::Text(403, "signature expired"));
  ProcResult r = Run({"media", "upload", "photo.jpg", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: HTTP 403\nsignature expired\nError: uploading photo.jpg: request failed with "
            "status 403 (media med_1 was made for it and waits on the service for its file; it "
            "expires after 24 hours)\n");
  EXPECT_EQ(server_.request_count(), 2u) << "a 403 is not tried again";
}

// A file that grows while it is sent is not sent as something it is not.
TEST_F(MediaUploadTest, AFileThatChangesSizeWhileSentStopsTheUpload) {
  const std::string path = dir_.File("growing.jpg");
  // 8 MiB and 26 bytes, far more than the server takes before it pauses, so that much of the file
  // is still unread when it grows.
  WriteFileOrDie(path, kJpeg + std::string(8 << 20, 'x'));
  AnswerUploadURL("med_1", "/storage/med_1");
  // The server stops reading after the first MiB: the upload waits there
  // while the file grows.
  server_.KeepBodyBytes(64);
  server_.PauseReading(1 << 20, 3000);
  std::thread grower;
  RunOptions o = Options({"media", "upload", "growing.jpg"});
  // RunProgram returns only when the program has ended, so the file has to grow from another
  // thread, started once the program is running.
  o.on_start = [&](int) {
    grower = std::thread([&] {
      // The second's wait must fall between two moments: after the program has opened the file and
      // noted its size, and before the server's three-second pause is over. Grown earlier, the
      // file would simply be uploaded at its larger size.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      std::ofstream(path, std::ios::app) << "more";
    });
  };
  ProcResult r = RunProgram(o);
  // Joined before path and the thread object go out of scope, as destroying a joinable std::thread
  // ends the process. The check covers a program that did not start, which leaves no thread to
  // join.
  if (grower.joinable()) grower.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The size reported is the one at opening, 26 + 8388608 = 8388634 bytes, without the four bytes
  // added later.
  EXPECT_EQ(r.err, "Error: uploading growing.jpg: read " + std::string("growing.jpg") +
                       ": the file changed size while it was sent (" +
                       std::to_string(kJpeg.size() + (8 << 20)) +
                       " bytes when it was opened) (media med_1 was made for it and waits on the "
                       "service for its file; it expires after 24 hours)\n");
  // The cut PUT may not be recorded at all; a second one would be.
  EXPECT_LE(server_.request_count(), 2u) << "not tried again";
}

// The file is read again from its first byte for a retry and for a
// redirect.
TEST_F(MediaUploadTest, RetriesAndRedirectsSendTheWholeFileAgain) {
  AnswerUploadURL("med_1", "/storage/med_1");
  // The two answers for this path are used in turn: the first try gets 503, the retry gets 307.
  // The second redirect gives a path without a host, which must be resolved against the URL that
  // sent it. Both 307 and 308 keep the method and the body.
  server_.Once("PUT /storage/med_1", Reply::Text(503, "busy"));
  server_.Once("PUT /storage/med_1", Reply::Redirect(307, server_.url() + "/elsewhere/med_1"));
  server_.Once("PUT /elsewhere/med_1", Reply::Redirect(308, "/third/med_1"));
  server_.On("PUT /third/med_1", Reply::Text(200, ""));
  ProcResult r = Run({"media", "upload", "clip.MP4", "--raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Upload failed: HTTP 503. Retrying in 1s...\nUploaded clip.MP4 (" +
                       std::to_string(kMp4.size()) + " bytes) as media med_1.\n");
  std::vector<RecordedRequest> reqs = server_.requests();
  // One upload URL request and four PUTs: the retry and the redirects reuse the URL already given
  // and do not ask for another.
  ASSERT_EQ(reqs.size(), 5u);
  ExpectPut(reqs[1], "/storage/med_1", "video/mp4", kMp4);
  ExpectPut(reqs[2], "/storage/med_1", "video/mp4", kMp4);
  ExpectPut(reqs[3], "/elsewhere/med_1", "video/mp4", kMp4);
  ExpectPut(reqs[4], "/third/med_1", "video/mp4", kMp4);
}

TEST_F(MediaUploadTest, ProgressOnlyAtATerminal) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "pseudo-terminals are a POSIX feature";
  // A file of some size, so that the line has something to count.
  const std::string big = kJpeg + std::string(3 << 20, 'x');
  WriteFileOrDie(dir_.File("big.jpg"), big);
  RunOptions o = Options({"media", "upload", "big.jpg", "--raw"});
  o.stderr_terminal = true;
  ProcResult r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string done = "Uploaded big.jpg (3.0 MiB) as media med_1.\n";
  EXPECT_TRUE(r.err.starts_with("\rUploading: 0 bytes of 3.0 MiB (0%)")) << r.err;
  EXPECT_NE(r.err.find("\rUploading: 3.0 MiB of 3.0 MiB (100%)"), std::string::npos) << r.err;
  // Erased before the confirmation: spaces over the line, back to its start.
  ASSERT_TRUE(r.err.ends_with("\r" + done)) << ::testing::PrintToString(r.err);
  // Takes off the confirmation and the carriage return before it, leaving what was last drawn. The
  // finished progress line is 36 characters long, so the 30 spaces looked for are a lower bound on
  // what erasing it writes.
  const std::string before = r.err.substr(0, r.err.size() - done.size() - 1);
  EXPECT_TRUE(before.ends_with(std::string(30, ' '))) << ::testing::PrintToString(r.err);

  // The same command without a terminal: standard error must then be the confirmation alone, with
  // no trace of progress.
  o.stderr_terminal = false;
  r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, done);

  // Several files: each line says which one is on its way.
  AnswerUploadURL("med_1", "/storage/med_1");
  AnswerUploadURL("med_2", "/storage/med_2");
  server_.On("PUT /storage/med_2", Reply::Text(200, ""));
  server_.On("POST /v1/posts", Reply::Json(201, R"({"id":"post_1"})"));
  o = Options({"posts", "create", "--caption", "x", "--social-account", "1", "--media-file",
               "big.jpg", "--media-file", "scan.png", "--raw"});
  o.stderr_terminal = true;
  r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t first = r.err.find("\rUploading 1 of 2: 0 bytes of 3.0 MiB (0%)");
  const size_t second = r.err.find("\rUploading 2 of 2: 0 bytes of ");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(second, std::string::npos) << r.err;
  // These two comparisons work as a pair. If the confirmation were missing, find would give npos,
  // the largest value, and this line would pass; the next would then fail, as npos is not below
  // second.
  EXPECT_LT(first, r.err.find("Uploaded big.jpg")) << r.err;
  EXPECT_LT(r.err.find("Uploaded big.jpg"), second) << r.err;
  EXPECT_TRUE(r.err.ends_with("\rUploaded scan.png (" + std::to_string(kPng.size()) +
                              " bytes) as media med_2.\n"))
      << ::testing::PrintToString(r.err);
}

TEST_F(MediaUploadTest, PostsCreateUploadsEachFileThenAttachesThem) {
  AnswerUploadURL("med_1", "/storage/med_1");
  AnswerUploadURL("med_2", "/storage/med_2");
  server_.On("PUT /storage/med_2", Reply::Text(200, ""));
  server_.On("POST /v1/posts", Reply::Json(201, R"({"id":"post_1","status":"scheduled"})"));
  ProcResult r = Run({"posts", "create", "--caption", "Two", "--social-account", "1", "--media",
                      "med_0", "--media-file", "photo.jpg", "--scheduled-at",
                      "2025-01-15T09:00:00Z", "--media-file", "scan.png", "--raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"id":"post_1","status":"scheduled"})");
  EXPECT_EQ(r.err, "Uploaded photo.jpg (" + std::to_string(kJpeg.size()) +
                       " bytes) as media med_1.\nUploaded scan.png (" +
                       std::to_string(kPng.size()) + " bytes) as media med_2.\n");
  std::vector<RecordedRequest> reqs = server_.requests();
  // Five requests, file by file: the first file's PUT is over before the second file's URL is
  // asked for, and the post comes last, when all the media IDs are known.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, "/v1/media/create-upload-url");
  ExpectPut(reqs[1], "/storage/med_1", "image/jpeg", kJpeg);
  EXPECT_EQ(reqs[2].target, "/v1/media/create-upload-url");
  EXPECT_NE(reqs[2].body.find("\"name\":\"scan.png\""), std::string::npos);
  ExpectPut(reqs[3], "/storage/med_2", "image/png", kPng);
  EXPECT_EQ(reqs[4].target, "/v1/posts");
  // The ID given with --media comes first, then the uploaded ones in the order of their files. The
  // account given as the text "1" is sent as a number.
  EXPECT_EQ(reqs[4].body, R"({"caption":"Two","media":["med_0","med_1","med_2"],)"
                          R"("scheduled_at":"2025-01-15T09:00:00Z","social_accounts":[1]})");
}

TEST_F(MediaUploadTest, NoPostAfterAFailedUpload) {
  AnswerUploadURL("med_1", "/storage/med_1");
  AnswerUploadURL("med_2", "/storage/med_2");
  server_.On("PUT /storage/med_2", Reply::Text(400, "bad"));
  // The post would succeed if it were sent, so it is the program's own decision not to send it
  // that the checks on the requests below test.
  server_.On("POST /v1/posts", Reply::Json(201, R"({"id":"post_1"})"));
  ProcResult r = Run({"posts", "create", "--caption", "x", "--social-account", "1", "--media-file",
                      "photo.jpg", "--media-file", "scan.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Uploaded photo.jpg (" + std::to_string(kJpeg.size()) +
                       " bytes) as media med_1.\nError: HTTP 400\nbad\nError: uploading scan.png: "
                       "request failed with status 400 (media med_2 was made for it and waits on "
                       "the service for its file; it expires after 24 hours); the post was not "
                       "created; uploaded before it, unused: med_1 (photo.jpg)\n");
  for (const RecordedRequest& req : server_.requests()) EXPECT_NE(req.target, "/v1/posts");
  // Two upload URL requests and two PUTs: the 400 is not tried again.
  EXPECT_EQ(server_.request_count(), 4u);
}

// The whole loop against the sandbox, whose upload URL checks the size, the
// type and that no key comes along.
TEST(MediaUploadSandbox, UploadThenPostWithTheFile) {
  if (!SandboxProcess::Built()) GTEST_SKIP() << "sandbox not built";
  SandboxProcess sandbox("sandbox-key");
  ASSERT_TRUE(sandbox.ok());
  TempDir home, dir;
  WriteFileOrDie(dir.File("photo.jpg"), kJpeg);
  WriteFileOrDie(dir.File("clip.mp4"), kMp4);
  // Takes its arguments by value to add the sandbox's address and key to them. The key is given as
  // an option here, where the fixture above gives it in the environment.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--base-url", sandbox.url(), "--api-key", "sandbox-key"});
    RunOptions o;
    o.args = std::move(args);
    o.env = {{"HOME", home.path()}, {"APPDATA", home.path()}, {"NO_UPDATE_CHECK", "1"}};
    o.cwd = dir.path();
    return RunProgram(o);
  };

  ProcResult up = run({"media", "upload", "photo.jpg", "--json"});
  ASSERT_EQ(up.status, 0) << up.err;
  Result<json::Value> answer = json::Parse(up.out);
  ASSERT_TRUE(answer.has_value()) << up.out;
  // The sandbox chooses the ID, so it is read from the answer and used in the steps that follow:
  // looking the media up and attaching it to a post.
  const std::string id = answer->Find("media_id")->as_string();
  EXPECT_EQ(up.err, "Uploaded photo.jpg (" + std::to_string(kJpeg.size()) + " bytes) as media " +
                        id + ".\n");
  ProcResult got = run({"media", "get", id, "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  Result<json::Value> media = json::Parse(got.out);
  ASSERT_TRUE(media.has_value()) << got.out;
  EXPECT_EQ(media->Find("name")->as_string(), "photo.jpg");
  EXPECT_EQ(media->Find("mime_type")->as_string(), "image/jpeg");
  EXPECT_EQ(media->Find("size_bytes")->as_integer(), static_cast<int64_t>(kJpeg.size()));
  EXPECT_TRUE(media->Find("uploaded_at")->is_string());

  // Mixes both ways of attaching: the photo uploaded above by its ID, and a clip uploaded by this
  // very command. The time lies far ahead so that the post is still to come whenever the test
  // runs.
  ProcResult post =
      run({"posts", "create", "--caption", "With media", "--social-account", "101", "--media", id,
           "--media-file", "clip.mp4", "--scheduled-at", "2099-01-02T03:04:05Z", "--json"});
  ASSERT_EQ(post.status, 0) << post.err;
  Result<json::Value> created = json::Parse(post.out);
  ASSERT_TRUE(created.has_value()) << post.out;
  const json::Value* attached = created->Find("media");
  // The null check comes first and must stay there: with no media member, is_array would be called
  // through a null pointer.
  ASSERT_TRUE(attached != nullptr && attached->is_array()) << post.out;
  ASSERT_EQ(attached->items().size(), 2u) << post.out;
  EXPECT_EQ(attached->items()[0].Find("media_id")->as_string(), id);
  // The clip's ID is not known to the test, so the second item is recognised by its kind, which
  // also shows that the order is the given ID first, then the file.
  EXPECT_EQ(attached->items()[1].Find("type")->as_string(), "video");
  EXPECT_EQ(created->Find("status")->as_string(), "scheduled");
}

}  // namespace
}  // namespace qf::test
