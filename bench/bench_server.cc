// A minimal, fast stand-in of the service for measuring the client: it
// serves one fixed post for GET /v1/posts/<id> and generated pages of posts
// for GET /v1/posts?offset=O&limit=L, with every page body built once at
// start-up so that the server costs next to nothing per request.
//
//   bench_server [--port N] [--pages P]
//
// prints "bench_server listening on http://127.0.0.1:PORT" and serves until
// it is killed. P pages of 100 posts are served (default 1000); an offset
// beyond them gets {"data":[]}. Bodies go out uncompressed with the type
// "application/json; charset=utf-8".
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPageSize = 100;
constexpr const char kType[] = "application/json; charset=utf-8";

std::string Post(long i) {
  char id[32];
  std::snprintf(id, sizeof id, "post_%010ld", i);
  return std::string(R"({"id":")") + id +
         R"(","caption":"Fresh sourdough out of the oven at 7am. Come early, it goes fast.",)"
         R"("status":"scheduled","scheduled_at":"2026-12-23T09:00:00Z",)"
         R"("created_at":"2026-12-14T21:00:00Z","updated_at":"2026-12-14T21:00:00Z",)"
         R"("social_accounts":[101,105,109],"is_draft":false,"processing_enabled":true,)"
         R"("media":[{"media_id":"med_6d1899ff3c42","type":"image",)"
         R"("url":"https://cdn.example/media/med_6d1899ff3c42/loaf.jpg"}],)"
         R"("platform_configurations":null,"account_configurations":null})";
}

std::string PageBody(long offset, long count, long total) {
  std::string body = R"({"data":[)";
  for (long i = offset; i < offset + count; ++i) {
    if (i > offset) body += ',';
    body += Post(i);
  }
  body += R"(],"count":)" + std::to_string(count) + R"(,"limit":)" + std::to_string(count) +
          R"(,"offset":)" + std::to_string(offset) + R"(,"total":)" + std::to_string(total) + "}";
  return body;
}

long Number(const httplib::Request& req, const char* name, long fallback) {
  if (!req.has_param(name)) return fallback;
  return std::strtol(req.get_param_value(name).c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  long pages = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::atol(argv[i + 1]);
  }
  const long total = pages * kPageSize;
  std::vector<std::string> full_pages;
  full_pages.reserve(static_cast<size_t>(pages));
  for (long p = 0; p < pages; ++p) full_pages.push_back(PageBody(p * kPageSize, kPageSize, total));
  const std::string one = Post(42);

  httplib::Server server;
  server.set_keep_alive_max_count(1'000'000);
  server.set_tcp_nodelay(true);  // headers and body go out in two writes
  server.Get(R"(/v1/posts/([^/]+))",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(one, kType); });
  server.Get("/v1/posts", [&](const httplib::Request& req, httplib::Response& res) {
    long offset = std::max(0L, Number(req, "offset", 0));
    long limit = Number(req, "limit", 10);
    long count = std::clamp(std::min<long>(limit, kPageSize), 0L, std::max(0L, total - offset));
    if (count == kPageSize && offset % kPageSize == 0) {
      res.set_content(full_pages[static_cast<size_t>(offset / kPageSize)], kType);
    } else {
      res.set_content(PageBody(offset, count, total), kType);
    }
  });

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "bench_server: cannot listen\n");
    return 1;
  }
  std::printf("bench_server listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
