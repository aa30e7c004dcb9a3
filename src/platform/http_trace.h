// The debug trace of HTTP exchanges: with QUILLFORGE_DEBUG set to "api" (or
// "1", or "true"), every exchange of the run is written on standard error as
// it happens, one line per event, each line starting with a mark:
//
//   * what the program decided: where the API key and the base URL came
//     from, the proxy (or why none), each redirect hop and whether the
//     Authorization header went along, each 429 pause and its reason,
//     time-outs and body limits; the HTTP stack's own notes (libcurl's
//     connection and TLS messages on Linux, WinHTTP's connection events on
//     Windows) too;
//   > the request line and every header as sent, then "body: N bytes" and,
//     for API requests, the body on one line (a body streamed from a file,
//     an upload, only by its size);
//   < the status line and every header as received, then, for the final
//     answer, "body: N bytes in T ms" (the whole exchange, redirects
//     included).
//
// Response bodies are never written. The value of an Authorization or
// Proxy-Authorization header is shown masked as `configure --show` shows a
// key ("Bearer ****************c0de"), and any secret seen there (or given
// to TraceSecret: the API key, the secret of a URL's user information) is
// masked wherever else it turns up, a header the server echoes included,
// when it has 8 bytes or more. A shorter one (a key of one letter) is
// masked only where it stands as a value of its own: a whole word of a URL
// or of the request body, or quoted whole; the same letters in other words
// ("base", "Content-Type") stay. Control characters are shown as escapes
// (base/controls.h), so nothing in a trace line can drive the terminal or
// forge a line.
//
// With any other value, or none, nothing here does any work: callers test
// HttpTraceOn() before they build a line, and the backends hook into their
// HTTP stack only when it is on.
//
// The text of every line is made here, so the trace reads the same on every
// platform; the backends (http_curl.cc, http_winhttp.cc) only hand over what
// their stack reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qf::platform {

// Whether the trace is on; the environment is read once per run.
bool HttpTraceOn();

// "* " lines: one for each line of `text`.
void TraceNote(std::string_view text);

// A secret that must never appear in the trace: shown masked wherever it
// does. The API key, given before the first request.
void TraceSecret(std::string_view secret);

// A request head as sent: the request line and the header lines (CRLF or LF
// line ends), then the body's size when `body` is given, and the body itself
// when `show_body` (at most kTraceBodyShown bytes of it).
void TraceRequestHead(std::string_view head, const std::string* body, bool show_body);

// A request head as sent whose body is streamed from a source (a file
// upload): the head's lines, then "body: N bytes"; the body is never shown.
void TraceRequestHeadStreamed(std::string_view head, uint64_t body_size);

// Status and header lines as received, any number of lines at once.
void TraceResponseHead(std::string_view lines);

// The end of an exchange: the final answer's body size and the time taken.
void TraceResponseEnd(uint64_t body_bytes, int64_t elapsed_ms);

// An exchange that failed after `elapsed_ms`: a time-out, a body past
// `max_body_bytes`, or any other failure, with the error's text.
void TraceFailure(const Error& error, int64_t elapsed_ms, uint64_t max_body_bytes);

// Connection events of a stack that reports them one by one (WinHTTP):
// "connecting to <address>", "connected to <address>".
void TraceConnection(bool established, std::string_view address);

// A failed TLS handshake, from WinHTTP's failure flags: what was wrong with
// the certificate or the channel.
void TraceTlsFailure(uint32_t flags);

// The most of a request body a trace shows.
inline constexpr size_t kTraceBodyShown = 64 * 1024;

// The lines of `block` (split at line feeds, carriage returns dropped, empty
// lines left out) as "<mark> <line>\n", with Authorization and
// Proxy-Authorization values masked, each of `secrets` masked, and control
// characters escaped. A credential found in such a header is added to
// `secrets`. The writing functions above go through it.
std::string FormatTraceLines(char mark, std::string_view block, std::vector<std::string>* secrets);

}  // namespace qf::platform
