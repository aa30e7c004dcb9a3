// quillforge-sandbox: a local stand-in of the scheduling service, with demo
// records in memory, for trying the program without an account.
//
//   quillforge-sandbox [--port N] [--api-key KEY] [--dist DIR] [--quiet]
//
// Listens on 127.0.0.1 (port 8080 unless told; 0 picks a free one) and
// prints "quillforge-sandbox listening on http://127.0.0.1:PORT" as its first
// line. Requests are logged on standard error. SIGINT or SIGTERM stops it.
//
// With --dist DIR it is also a distribution endpoint: GET /NAME answers the
// file NAME of DIR (a release folder as scripts/release fills it), read
// afresh on every request, so a build whose update endpoint is the sandbox's
// URL finds /latest-version and its executable there.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "store.h"

namespace qf::sandbox {
namespace {

constexpr const char* kUsage =
    "Usage: quillforge-sandbox [--port N] [--api-key KEY] [--dist DIR] [--quiet]\n"
    "\n"
    "A local stand-in of the scheduling service with demo data, on 127.0.0.1.\n"
    "  --port N       port to listen on (default 8080; 0 picks a free port)\n"
    "  --api-key KEY  accept only this API key (default: any non-empty key)\n"
    "  --dist DIR     also serve the files of DIR (a release folder) at /NAME,\n"
    "                 as a distribution endpoint for update checks and downloads\n"
    "  --quiet        do not log requests on standard error\n";

// An empty api_key means any non-empty key is accepted, and an empty dist means no folder is
// served. ParseArgs refuses empty values for both options, so empty can only mean that the option
// was not given.
struct Options {
  int port = 8080;
  std::string api_key;
  std::string dist;
  bool quiet = false;
};

// Whole seconds since the epoch, the unit that the time arithmetic in seed.cc counts in.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Percent-decodes one path segment; nullopt for a malformed escape.
std::optional<std::string> DecodeSegment(std::string_view raw) {
  // Gives the value of a hex digit, or -1 for any other character, so the same call serves as test
  // and as conversion.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // The length test comes first, so the two digits are read only when they exist. In "%2F" (size
    // 3, i = 0) the last index is 2 and passes; "%2" fails and makes the whole segment malformed.
    if (i + 2 >= raw.size() || hex(raw[i + 1]) < 0 || hex(raw[i + 2]) < 0) {
      return std::nullopt;
    }
    // For "%2F" this is 2 * 16 + 15 = 47, the character '/'.
    out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
    // Skips the two digits; the loop's own increment passes the '%'.
    i += 2;
  }
  return out;
}

// Turns a parsed HTTP request into a Reply without touching the connection; Answer writes it out.
// Its own members stay unchanged after construction, so handler threads only read them, and
// whatever a request changes lies behind store_. The Store is held by reference and must outlive
// this object.
class Sandbox {
 public:
  Sandbox(Store& store, std::string api_key, std::string dist)
      : store_(store), api_key_(std::move(api_key)), dist_(std::move(dist)) {}

  // `body` is the request body, except for PUT, whose body is only counted
  // in `put_size`.
  Reply Route(const httplib::Request& req, const std::string& body, size_t put_size) {
    // Read once, so that one request works with a single time throughout.
    const int64_t now = Now();
    std::string_view target = req.target;
    std::string_view path = target.substr(0, target.find('?'));
    std::vector<std::string> seg;
    // Refuses targets that are not paths, such as the "*" of an OPTIONS request. The loop below
    // relies on it, since it starts reading after the leading slash.
    if (!path.starts_with("/")) return NotFound(req);
    // Splits before decoding, so an escaped slash stays inside its segment instead of making a new
    // one. "/v1/posts/abc" gives v1, posts, abc; "/v1/posts/" gives an empty third segment, which
    // is refused further down; "/" gives one empty segment.
    for (size_t start = 1;;) {
      size_t end = path.find('/', start);
      // On the last segment end is npos, and substr cuts the huge length down to what is left.
      std::optional<std::string> s = DecodeSegment(path.substr(start, end - start));
      if (!s) return ErrorReply(400, "invalid_request", "malformed escape in the request path");
      seg.push_back(std::move(*s));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    const std::string& method = req.method;

    // Uploads are handled before the key check. The store is only told whether an Authorization
    // header or a Content-Length was present, and decides the answer itself.
    if (seg.size() == 2 && seg[0] == "upload") {
      if (method != "PUT") return NotAllowed("PUT");
      const std::string content_type = req.get_header_value("Content-Type");
      Store::UploadRequest put;
      put.media_id = seg[1];
      put.size = put_size;
      put.has_length = req.has_header("Content-Length");
      put.content_type = content_type;
      put.has_authorization = req.has_header("Authorization");
      return store_.Upload(put, now);
    }
    // With a release folder set, a path of one segment goes there without a key, and that includes
    // "/v1". Without one, it falls through to the checks below.
    if (seg.size() == 1 && !dist_.empty()) return DistFile(req, seg[0]);
    if (seg.empty() || seg[0] != "v1") return NotFound(req);

    std::string key;
    // The key is checked before the resource name, so a request without a valid key gets 401 even
    // for an endpoint that does not exist.
    if (std::optional<Reply> denied = Authorize(req, key)) return *denied;

    if (seg.size() < 2 || !Store::IsResource(seg[1]) || seg.size() > 3 ||
        (seg.size() == 3 && seg[2].empty())) {
      return NotFound(req);
    }
    const std::string& res = seg[1];
    if (seg.size() == 2) {
      if (method == "GET") return store_.List(res, req.params, now);
      if (method == "POST" && res == "posts") return store_.CreatePost(body, now);
      return NotAllowed(res == "posts" ? "GET, POST" : "GET");
    }
    const std::string& id = seg[2];
    // The two action names stand where an id would, so they must be matched before the general id
    // handling. They count only for POST; a GET of the same path looks the name up as an id.
    if (res == "media" && id == "create-upload-url" && method == "POST") {
      return store_.CreateUploadURL(body, now);
    }
    if (res == "analytics" && id == "sync" && method == "POST") {
      return store_.SyncAnalytics(key, now);
    }
    if (method == "GET") return store_.Get(res, id, now);
    if (method == "DELETE" && res == "posts") return store_.DeletePost(id, now);
    if (method == "DELETE" && res == "media") return store_.DeleteMedia(id);
    if (method == "PATCH" && res == "posts") return store_.UpdatePost(id, body, now);
    return NotAllowed(res == "posts"   ? "GET, PATCH, DELETE"
                      : res == "media" ? "GET, DELETE"
                                       : "GET");
  }

 private:
  // The bearer token of the request, or the 401 answer.
  std::optional<Reply> Authorize(const httplib::Request& req, std::string& key) {
    std::string header = req.get_header_value("Authorization");
    std::string_view h = header;
    // More than seven characters are required, so "Bearer " with nothing after it counts as
    // malformed. Only these two spellings of the scheme are recognized.
    bool bearer = h.size() > 7 && (h.substr(0, 7) == "Bearer " || h.substr(0, 7) == "bearer ");
    if (bearer) {
      // Trimming moves the view and leaves header as it is: "Bearer   abc " ends up as "abc". A
      // value of spaces only becomes empty and is refused below as malformed.
      h.remove_prefix(7);
      while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
      while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
    }
    std::string message;
    if (header.empty()) {
      message = "missing API key: send the header \"Authorization: Bearer <key>\"";
    } else if (!bearer || h.empty()) {
      message = "malformed Authorization header: expected \"Bearer <key>\"";
    } else if (!api_key_.empty() && h != api_key_) {
      message = "invalid API key";
    } else {
      // Copied, because the view points into the local header string, which ends with this call.
      key = std::string(h);
      return std::nullopt;
    }
    Reply r = ErrorReply(401, "unauthorized", message);
    // HTTP requires a 401 answer to name the expected scheme in this header.
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }

  // A file of the release folder: only plain names of regular files directly
  // in it (no path, nothing hidden).
  Reply DistFile(const httplib::Request& req, const std::string& name) {
    if (req.method != "GET" && req.method != "HEAD") return NotAllowed("GET");
    // Works on the decoded name, so an escaped slash is seen as a slash and refused. The ban on a
    // leading dot also rules out "." and "..".
    bool plain = !name.empty() && name[0] != '.';
    for (char c : name) {
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
    }
    std::filesystem::path path = std::filesystem::path(dist_) / name;
    std::error_code ec;
    // plain is tested first, so the file system is not asked about a refused name. With ec, a
    // missing file gives false instead of an exception, and both cases end in the same 404.
    if (!plain || !std::filesystem::is_regular_file(path, ec)) return NotFound(req);
    std::ifstream f(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << f.rdbuf();
    // Copying an empty file sets the fail bit of bytes, not of f. Testing f therefore reports a
    // file that could not be opened, while an empty one is answered with an empty body.
    if (!f) return ErrorReply(500, "internal_error", "cannot read " + name);
    Reply r;
    r.status = 200;
    r.raw = bytes.str();
    // A non-empty content type is also what makes Answer send raw instead of the JSON body.
    r.content_type = name == "latest-version" ? "application/json" : "application/octet-stream";
    return r;
  }

  static Reply NotFound(const httplib::Request& req) {
    std::string path = req.target.substr(0, req.target.find('?'));
    return ErrorReply(404, "not_found", "no such endpoint: " + req.method + " " + path);
  }

  static Reply NotAllowed(std::string allow) {
    Reply r = ErrorReply(405, "method_not_allowed", "method not allowed; use " + allow);
    // allow may be moved only here, after the message above has been built from it.
    r.headers.emplace_back("Allow", std::move(allow));
    return r;
  }

  Store& store_;
  std::string api_key_;
  std::string dist_;
};

// Picks one of three forms: raw bytes if the reply has a content type, otherwise its body as JSON
// with a final newline, otherwise status and headers alone when the body is null.
void Answer(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
  if (!reply.content_type.empty()) {
    res.set_content(reply.raw, reply.content_type);
  } else if (!reply.body.is_null()) {
    res.set_content(json::Encode(reply.body) + "\n", "application/json");
  }
}

// Returns false after printing the reason, and Run then exits with 2; --help ends the process here
// with 0. When an option is repeated, the last one counts.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    // Accepts "--name=value" beside "--name value". Only the first '=' splits, so "--api-key=a=b"
    // gives the key "a=b".
    if (size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Fetches the option's value: the part after '=' if there was one, otherwise the following
    // argument. Advancing i consumes that argument, so the loop does not read it as an option.
    auto next = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--port") {
      int port = 0;
      // next() must run first, as it fills value. A value that is missing, empty or longer than
      // five characters is refused, and the range test below catches the rest: 65535 passes, 65536
      // does not.
      bool ok = next() && !value.empty() && value.size() <= 5;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        port = port * 10 + (c - '0');
      }
      if (!ok || port > 65535) {
        std::fprintf(stderr, "quillforge-sandbox: --port needs a number from 0 to 65535\n");
        return false;
      }
      o.port = port;
    } else if (a == "--dist") {
      std::error_code ec;
      if (!next() || value.empty() || !std::filesystem::is_directory(value, ec)) {
        std::fprintf(stderr, "quillforge-sandbox: --dist needs a folder\n");
        return false;
      }
      o.dist = value;
    } else if (a == "--api-key") {
      if (!next() || value.empty()) {
        std::fprintf(stderr, "quillforge-sandbox: --api-key needs a value\n");
        return false;
      }
      o.api_key = value;
    } else {
      std::fprintf(stderr, "quillforge-sandbox: unknown argument \"%s\"\n\n%s", a.c_str(), kUsage);
      return false;
    }
  }
  return true;
}

// Returns the exit status: 2 for bad arguments, 1 if the port cannot be had or the server ends by
// itself, 0 after SIGINT or SIGTERM.
int Run(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, opt)) return 2;

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // the listener ended on its own
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Otherwise a client that closes its connection early could end the whole process on the next
  // write.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  const char* host = "127.0.0.1";
  int port = opt.port;
  // Binding is separate from accepting, so the real port is known before the Store is given its
  // URL and before the address is printed.
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "quillforge-sandbox: cannot listen on %s:%d\n", host, opt.port);
    return 1;
  }
  std::string url = "http://" + std::string(host) + ":" + std::to_string(port);

  // Both objects are declared before the listener thread starts and live until after it is joined,
  // since the handlers use them by reference.
  Store store(Now(), url);
  Sandbox sandbox(store, opt.api_key, opt.dist);
  auto plain = [&](const httplib::Request& req, httplib::Response& res) {
    Answer(sandbox.Route(req, req.body, 0), res);
  };
  // A request with neither Content-Length nor Transfer-Encoding has no body
  // (the sync call sends none); answered here, before the server would wait
  // for a body until the connection closes.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // GET goes on to the handlers below. A PUT without either header ends here too, and reaches
    // Route with a size of 0.
    if (req.method == "GET" || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Answer(sandbox.Route(req, "", 0), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The patterns match any path, because Route alone decides what exists; a finer pattern here
  // would bypass its 404 and 405 answers.
  server.Get(".*", plain);
  server.Options(".*", plain);
  server.Post(".*", plain);
  server.Patch(".*", plain);
  server.Delete(".*", plain);
  // Uploads are counted, not kept.
  server.Put(".*", [&](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& read) {
    size_t size = 0;
    // Called once per chunk; returning true asks for the next one. Only the length is added up, so
    // a large upload takes no memory of its size.
    bool ok = read([&](const char*, size_t n) {
      size += n;
      return true;
    });
    if (!ok) {
      Answer(ErrorReply(400, "invalid_request", "the upload could not be read"), res);
      return;
    }
    Answer(sandbox.Route(req, "", size), res);
  });
  // 6 GiB, or 6,442,450,944 bytes. The shift is done in size_t because the result does not fit in
  // a 32-bit int.
  server.set_payload_max_length(size_t{6} << 30);
  if (!opt.quiet) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });
  }

  std::printf("quillforge-sandbox listening on %s\n", url.c_str());
  // Standard output into a pipe is buffered, so without the flush a script waiting for this line
  // would not see it.
  std::fflush(stdout);
  if (opt.api_key.empty()) {
    std::fprintf(stderr, "quillforge-sandbox: any non-empty API key is accepted\n");
  } else {
    std::fprintf(stderr, "quillforge-sandbox: only the API key given by --api-key is accepted\n");
  }
  if (!opt.dist.empty()) {
    std::fprintf(stderr, "quillforge-sandbox: serving the release folder %s as %s/\n",
                 opt.dist.c_str(), url.c_str());
  }

  // listen_after_bind blocks until the server stops. The signal then wakes sigwait below if the
  // listener ended first; after a normal stop it merely stays pending, as it is blocked in all
  // threads.
  std::thread listener([&] {
    server.listen_after_bind();
    kill(getpid(), SIGUSR1);
  });
  int sig = 0;
  sigwait(&signals, &sig);
  // stop() makes listen_after_bind return, so it has to come before join, which would otherwise
  // wait forever.
  server.stop();
  listener.join();
  if (sig == SIGUSR1) {
    std::fprintf(stderr, "quillforge-sandbox: the server stopped unexpectedly\n");
    return 1;
  }
  std::fprintf(stderr, "quillforge-sandbox: stopped\n");
  return 0;
}

}  // namespace
}  // namespace qf::sandbox

int main(int argc, char** argv) {
  return qf::sandbox::Run(argc, argv);
}
