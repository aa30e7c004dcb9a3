// The update command: download the newest build next to the running
// executable, check that it is a whole program for this platform and, in a
// build that carries the release key, that the release's signed SHA256SUMS
// gives its SHA-256, and swap it in, keeping a backup until the new file is
// in place.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/limits.h"
#include "base/quote.h"
#include "build_settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"
#include "updater/asset.h"
#include "updater/release_signature.h"
#include "updater/seam.h"
#include "updater/updater.h"

namespace qf::updater {

namespace {

// SHA256SUMS and its signature are small; anything larger is not ours.
constexpr uint64_t kSumsMaxBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;
// Owner-only while it downloads: nobody else may write into what becomes
// the program.
constexpr int kTempFileMode = 0700;
constexpr int kExecutableMode = 0755;

// What the trial run of the installed program may print: a version line
// and some room; an error quotes at most kShownBytes of it.
constexpr size_t kTrialOutputMax = 4096;
constexpr size_t kShownBytes = 100;

// How many leading bytes of the download are kept to check it and to show
// in the error when it is not an executable.
constexpr size_t kHeadBytes = 8;

// The download as it streams into the temporary file.
struct Download {
  Clock::time_point deadline;    // the end of the download's time-out
  std::optional<Error> failure;  // a step's own error, already worded
  std::string exe;               // the resolved executable path
  std::string temp;              // exe + ".new"
  platform::OutputFile file;
  bool opened = false;
  std::string head;  // the first kHeadBytes bytes
  uint64_t size = 0;

  Error Fail(Error e) {
    failure = e;
    return e;
  }

  // Closes and deletes the temporary file, if it was created.
  void Discard() {
    if (!opened) return;
    (void)file.Close();
    (void)platform::RemoveFile(temp);
  }
};

// Steps up to the temporary file, once the final response's status is
// known: nothing of a failed download reaches the disk.
Status Prepare(Download& d, const platform::HttpResponse& head) {
  if (head.status != 200) {
    return d.Fail(Error("download failed: HTTP " + std::to_string(head.status)));
  }
  Result<std::string> exe = platform::ExecutablePath();
  if (!exe) return d.Fail(Error::Wrap("finding executable path", std::move(exe).error()));
  Result<std::string> resolved = platform::ResolveSymlinks(*exe);
  if (!resolved) {
    return d.Fail(Error::Wrap("resolving executable path", std::move(resolved).error()));
  }
  d.exe = std::move(*resolved);
  d.temp = d.exe + ".new";
  if (Status s = d.file.Open(d.temp, kTempFileMode); !s) {
    return d.Fail(Error::Wrap("creating temp file", std::move(s).error()));
  }
  d.opened = true;
  return Ok();
}

Status Receive(Download& d, std::string_view chunk) {
  if (d.head.size() < kHeadBytes) d.head.append(chunk.substr(0, kHeadBytes - d.head.size()));
  d.size += chunk.size();
  if (Status s = d.file.Write(chunk); !s) {
    return d.Fail(Error::Wrap("downloading binary", std::move(s).error()));
  }
  return Ok();
}

// What is wrong with the downloaded file as an executable for this
// platform, or nullopt. A web page or an error text served with status 200,
// a download cut short (a server that closes the connection early without
// announcing a length looks like a complete answer), or a program for
// another machine must not replace the program. Reads the file through its
// still open handle.
std::optional<std::string> NotAnExecutable(Download& d) {
  if (d.size == 0) return "the download is empty";
  const PlatformAsset& asset = ThisPlatformAsset();
  if (!std::string_view(d.head).starts_with(asset.magic)) {
    return "not a " + std::string(asset.platform) + " executable (the download starts with " +
           Quote(d.head) + ")";
  }
  ReadAtFn read = [&d](uint64_t offset, size_t n, std::string& out) {
    return static_cast<bool>(d.file.ReadAt(offset, n, out));
  };
  if (!asset.is_complete_program(d.size, read)) {
    return std::string("not a complete x86-64 program for this platform");
  }
  return std::nullopt;
}

// One of the release's small files (SHA256SUMS, its signature) from the
// endpoint, as the download is fetched (no key, the same redirect rules),
// within what is left of the download's time-out.
Result<std::string> FetchReleaseFile(const Download& d, const std::string& base_url,
                                     std::string_view name) {
  const int64_t left =
      std::chrono::duration_cast<std::chrono::milliseconds>(d.deadline - Clock::now()).count();
  if (left <= 0) {
    return Error("the download's time-out ran out before " + std::string(name) + " was fetched",
                 ErrorKind::kTimeout);
  }
  std::unique_ptr<platform::HttpClient> client =
      platform::NewHttpClient({.timeout_ms = left, .max_body_bytes = kSumsMaxBytes});
  platform::HttpRequest request;
  request.url = base_url + "/" + std::string(name);
  Result<platform::HttpResponse> response = client->Send(request);
  if (!response) return Error::Wrap("fetching " + std::string(name), std::move(response).error());
  if (response->status != 200) {
    return Error(std::string(name) + ": HTTP " + std::to_string(response->status));
  }
  return std::move(response->body);
}

// Whether the downloaded file is the release's: SHA256SUMS carries the
// release key's signature and gives this file's SHA-256 for the asset.
// Reads the file through its still open handle, as it will be installed.
Status CheckReleaseSignature(Download& d, const std::string& base_url, const std::string& key) {
  Result<std::string> point = P256KeyFromText(key);
  if (!point) return Error::Wrap("the build's release key", std::move(point).error());
  Result<std::string> sums = FetchReleaseFile(d, base_url, kSumsName);
  if (!sums) return std::move(sums).error();
  Result<std::string> sig = FetchReleaseFile(d, base_url, kSumsSignatureName);
  if (!sig) return std::move(sig).error();
  Result<std::string> raw = EcdsaSignatureFromDer(*sig);
  if (!raw) return Error::Wrap(kSumsSignatureName, std::move(raw).error());
  if (Status s = platform::VerifyP256Sha256(*point, *sums, *raw); !s) {
    return Error::Wrap(std::string(kSumsSignatureName) + " against the release key",
                       std::move(s).error());
  }
  const std::string asset = AssetName();
  Result<std::string> want = DigestForAsset(*sums, asset);
  if (!want) return std::move(want).error();
  Result<std::string> got = platform::Sha256Of(
      d.size,
      [&d](uint64_t offset, size_t n, std::string& out) { return d.file.ReadAt(offset, n, out); });
  if (!got) return Error::Wrap("reading the download", std::move(got).error());
  if (*got != *want) {
    return Error("the SHA-256 of " + asset + " is " + Hex(*got) + ", " + std::string(kSumsName) +
                 " gives " + Hex(*want));
  }
  return Ok();
}

// Steps 7 to 14: the temporary file holds the whole download, checked,
// closed.
Status DownloadTo(Download& d, const std::string& base_url, const std::string& key) {
  const std::string url = base_url + "/" + AssetName();
  // 60 seconds (TimeLimitsInForce()) for the download, SHA256SUMS and its signature.
  const int64_t timeout_ms = TimeLimitsInForce().download_ms;
  d.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_ptr<platform::HttpClient> client = platform::NewHttpClient(
      {.timeout_ms = timeout_ms, .max_body_bytes = SizeLimitsInForce().download});
  platform::HttpRequest request;
  request.url = url;
  request.on_response = [&d](const platform::HttpResponse& head) { return Prepare(d, head); };
  request.body_sink = [&d](std::string_view chunk) { return Receive(d, chunk); };

  Result<platform::HttpResponse> response = client->Send(request);
  if (!response) {
    d.Discard();
    if (d.failure) return *d.failure;
    // Once the file exists the body was arriving: a cut or a time-out there
    // is a failed copy, anything before it a failed request.
    if (d.opened) return Error::Wrap("downloading binary", std::move(response).error());
    return Error::Wrap("downloading update", std::move(response).error());
  }
  if (!d.opened) {
    // The response was never handed over; should the HTTP layer skip the
    // callback, still install nothing.
    if (response->status != 200) {
      return Error("download failed: HTTP " + std::to_string(response->status));
    }
    return Error("downloading update: the response was not received");
  }
  if (std::optional<std::string> why = NotAnExecutable(d)) {
    d.Discard();
    return Error("downloading binary: " + *why);
  }
  if (!key.empty()) {
    if (Status s = CheckReleaseSignature(d, base_url, key); !s) {
      d.Discard();
      return Error::Wrap("verifying download", std::move(s).error());
    }
  }
  // A file that cannot be closed may not hold everything that was written.
  if (Status s = d.file.Close(); !s) {
    (void)platform::RemoveFile(d.temp);
    return Error::Wrap("downloading binary", std::move(s).error());
  }
  return Ok();
}

// The backup as a second name of the program (or a copy), the program
// staying at its path.
Status BackUpInPlace(const std::string& exe, const std::string& backup) {
  return platform::LinkOrCopy(exe, backup);
}

// The program moved to the backup's name, its path left free. Whatever an
// earlier update (or anyone) left under that name goes first: a second name
// of the program there would make the rename succeed and do nothing, the
// program's path still taken. What cannot be deleted (a name of a running
// program, on Windows) is moved aside, to `aside`, and deleted by the next
// update, as the files that earlier updates moved aside are here.
Status RenameAway(const std::string& exe, const std::string& backup, std::string& aside) {
  (void)platform::RemoveAtomicWriteLeftovers(backup);
  if (!platform::RemoveFile(backup) && platform::Exists(backup)) {
    Result<std::string> moved = platform::MoveAside(backup);
    if (!moved) return std::move(moved).error();
    aside = std::move(*moved);
  }
  if (Status s = platform::Rename(exe, backup); !s) return s;
  if (platform::Exists(exe)) {
    return Error("rename " + exe + " " + backup + ": the backup is another name of the program");
  }
  return Ok();
}

// Why the program just put at `exe` does not answer `version` with exactly
// `version` and a line feed, exit status 0, within the time limit; nullopt
// when it does. A download that passes the structure check may still crash
// at once, print anything, or hang: kept, it would be the program every
// later command, `update` included, starts.
std::optional<std::string> WhyItDidNotRun(const std::string& exe, const std::string& version) {
  const int64_t seconds = TimeLimitsInForce().trial_run_seconds;
  Result<platform::CheckedRun> run = platform::RunToCheck(exe, {"version"}, "NO_UPDATE_CHECK",
                                                          "true", seconds * 1000, kTrialOutputMax);
  if (!run) return run.error().message();
  switch (run->end) {
    case platform::CheckedRun::End::kTimedOut:
      return "timed out after " + std::to_string(seconds) + " s";
    case platform::CheckedRun::End::kSignalled:
      return "killed by signal " + std::to_string(run->code);
    case platform::CheckedRun::End::kExited:
      break;
  }
  if (run->code != 0) {
    // Windows reports a crash as an exception code (0xC0000005), best read
    // in hexadecimal.
    if (run->code >= 0xC0000000u) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", run->code);
      return std::string("exit status ") + hex;
    }
    return "exit status " + std::to_string(run->code);
  }
  if (run->out != version + "\n" || run->out_cut) {
    const bool longer = run->out_cut || run->out.size() > kShownBytes;
    return "it printed " + Quote(std::string_view(run->out).substr(0, kShownBytes)) +
           (longer ? "..." : "") + " instead of version " + version;
  }
  return std::nullopt;
}

// The old program back at its path, from the backup, in place of the new
// one: a rename that replaces it, or, should that fail, the new one
// deleted first.
void PutBack(const std::string& exe, const std::string& backup) {
  if (platform::Rename(backup, exe)) return;
  (void)platform::RemoveFile(exe);
  (void)platform::Rename(backup, exe);
}

}  // namespace

std::string AssetName() {
  return std::string(ThisPlatformAsset().name);
}

Status Update() {
  const std::string base_url = UpdateBaseURL();
  if (IsDevelopmentEndpoint(base_url)) {
    return Error("update not available in development builds");
  }

  platform::WriteErr("Checking for updates...\n");
  Result<std::string> latest = fetchLatestVersion();
  if (!latest) return Error::Wrap("checking for updates", std::move(latest).error());
  if (*latest == build::kVersion) {
    platform::WriteErr("Already up to date.\n");
    return Ok();
  }
  platform::WriteErr(std::string("Updating ") + build::kVersion + " \xE2\x86\x92 " + *latest +
                     "...\n");

  const std::string key = UpdatePublicKey();
  if (key.empty()) {
    platform::WriteErr(
        "This build carries no release key: the download's signature is not checked.\n");
  }
  Download d;
  if (Status s = DownloadTo(d, base_url, key); !s) return s;

  if (Status s = platform::Chmod(d.temp, kExecutableMode); !s) {
    (void)platform::RemoveFile(d.temp);
    return Error::Wrap("setting permissions", std::move(s).error());
  }
  const std::string backup = d.exe + ".backup";
  // Where the program's file may be renamed over, the backup is a second
  // name of it and one rename puts the download in its place: stopped at any
  // moment, the path holds the old program or the new one.
  const bool in_place = ThisPlatformAsset().swap == SwapKind::kLinkThenReplace;
  std::string aside;
  if (Status s = in_place ? BackUpInPlace(d.exe, backup) : RenameAway(d.exe, backup, aside); !s) {
    (void)platform::RemoveFile(d.temp);
    return Error::Wrap("backing up current binary", std::move(s).error());
  }
  if (Status s = InstallNewBinary(d.temp, d.exe); !s) {
    // The old program is back at its path, and the backup gone, either way.
    if (in_place) {
      (void)platform::RemoveFile(backup);
    } else {
      (void)platform::Rename(backup, d.exe);
    }
    return Error::Wrap("installing new binary", std::move(s).error());
  }
  // The backup is still there: a new program that does not run is undone.
  if (std::optional<std::string> why = WhyItDidNotRun(d.exe, *latest)) {
    PutBack(d.exe, backup);
    if (!aside.empty()) (void)platform::RemoveFile(aside);
    return Error("installing new binary: the new program did not run: " + *why);
  }
  // On Windows the running program's old file cannot be deleted; it stays
  // as the backup until the next update replaces it.
  (void)platform::RemoveFile(backup);
  if (!aside.empty()) (void)platform::RemoveFile(aside);

  saveCache({platform::Now(), *latest});
  platform::WriteErr("Updated to " + *latest + ".\n");
  return Ok();
}

}  // namespace qf::updater
