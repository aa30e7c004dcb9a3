// Sends requests with the platform HTTP client and prints what came back, so
// that the client can be checked from outside, one process per run.
//
//   qf-http-driver [options] URL [URL...]
//     -X METHOD            method (default GET)
//     -H "Name: value"     a request header, repeatable, kept in order
//     -d TEXT              the request body
//     --timeout MS         the overall time-out per exchange
//     --max-redirects N
//     --sink               take the body through body_sink
//     --fail-on-response   on_response returns an error
//     --upload FILE        stream FILE as the body (client::FileBodySource)
//     --upload-size N      the size the upload states (default: the file's)
//     --stall MS           the stall time-out
//
// All URLs are sent in turn with one client. For each answer it prints
//   status <code>
//   header <name>: <value>      (one line per header, in arrival order)
//   body <byte count>
//   <the body bytes>
// and a line feed; for an upload first "sent <bytes>", the last count
// on_body_sent gave. A failure prints "error <stage> <kind>", then
// "message <text>" on the next line, and ends the run with status 3.
#include <string>
#include <vector>

#include "client/client.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"

namespace {

using qf::platform::WriteOut;

const char* StageName(qf::platform::HttpStage s) {
  switch (s) {
    case qf::platform::HttpStage::kCreate:
      return "create";
    case qf::platform::HttpStage::kSend:
      return "send";
    case qf::platform::HttpStage::kReadBody:
      return "read_body";
    case qf::platform::HttpStage::kSource:
      return "source";
  }
  return "?";
}

const char* KindName(qf::ErrorKind k) {
  switch (k) {
    case qf::ErrorKind::kGeneric:
      return "generic";
    case qf::ErrorKind::kNotFound:
      return "not_found";
    case qf::ErrorKind::kPermission:
      return "permission";
    case qf::ErrorKind::kTimeout:
      return "timeout";
    case qf::ErrorKind::kUnsupported:
      return "unsupported";
    case qf::ErrorKind::kTooLarge:
      return "too_large";
  }
  return "?";
}

int Run(const std::vector<std::string>& args) {
  qf::platform::HttpRequest base;
  qf::platform::HttpClientOptions options;
  bool sink = false;
  bool fail_on_response = false;
  std::string upload;
  int64_t upload_size = -1;
  std::vector<std::string> urls;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-X") {
      base.method = next();
    } else if (a == "-H") {
      std::string h = next();
      size_t colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      base.headers.push_back({h.substr(0, colon), value});
    } else if (a == "-d") {
      base.body = next();
    } else if (a == "--timeout") {
      options.timeout_ms = std::stoll(next());
    } else if (a == "--max-redirects") {
      options.max_redirects = std::stoi(next());
    } else if (a == "--sink") {
      sink = true;
    } else if (a == "--fail-on-response") {
      fail_on_response = true;
    } else if (a == "--upload") {
      upload = next();
    } else if (a == "--upload-size") {
      upload_size = std::stoll(next());
    } else if (a == "--stall") {
      options.stall_timeout_ms = std::stoll(next());
    } else {
      urls.push_back(a);
    }
  }
  if (urls.empty()) {
    qf::platform::WriteErr("usage: qf-http-driver [options] URL [URL...]\n");
    return 2;
  }

  qf::platform::InputFile file;
  qf::platform::HttpBodySource source;
  if (!upload.empty()) {
    qf::Status opened = file.Open(upload);
    qf::Result<uint64_t> size = opened ? file.Size() : qf::Result<uint64_t>(opened.error());
    if (!size) {
      WriteOut("error open generic\nmessage " + size.error().message() + "\n");
      return 3;
    }
    source = qf::client::FileBodySource(
        file, upload_size >= 0 ? static_cast<uint64_t>(upload_size) : *size);
  }

  auto client = qf::platform::NewHttpClient(options);
  for (const auto& url : urls) {
    qf::platform::HttpRequest req = base;
    req.url = url;
    uint64_t sent = 0;
    if (!upload.empty()) {
      req.body_source = &source;
      req.on_body_sent = [&sent](uint64_t n) { sent = n; };
    }
    std::string sunk;
    if (sink) {
      req.body_sink = [&sunk](std::string_view chunk) -> qf::Status {
        sunk.append(chunk);
        return qf::Ok();
      };
    }
    if (fail_on_response) {
      req.on_response = [](const qf::platform::HttpResponse& head) -> qf::Status {
        return qf::Error("stopped by the caller at status " + std::to_string(head.status));
      };
    }
    qf::platform::HttpStage stage = qf::platform::HttpStage::kCreate;
    auto res = client->Send(req, &stage);
    if (!res) {
      WriteOut(std::string("error ") + StageName(stage) + " " + KindName(res.error().kind()) +
               "\nmessage " + res.error().message() + "\n");
      if (sink) WriteOut("sunk " + std::to_string(sunk.size()) + "\n");
      return 3;
    }
    const std::string& body = sink ? sunk : res->body;
    if (!upload.empty()) WriteOut("sent " + std::to_string(sent) + "\n");
    WriteOut("status " + std::to_string(res->status) + "\n");
    for (const auto& h : res->headers) WriteOut("header " + h.name + ": " + h.value + "\n");
    WriteOut("body " + std::to_string(body.size()) + "\n");
    WriteOut(body);
    WriteOut("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qf::platform::InitConsole();
  int status = Run(qf::platform::CommandLineArgs(argc, argv));
  qf::platform::FlushOut();
  return status;
}
