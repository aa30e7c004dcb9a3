// The update notice printed before most commands, its check cache, and the
// self-update command.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"

namespace qf::updater {

// Tells the user on standard error when the distribution endpoint publishes
// a version other than this one. Asks the endpoint at most once per four
// hours (the answer is cached in update-check.json beside the config file).
// Never fails and reports nothing but the notice. `app_name` is the root
// command's name, used in the notice.
void CheckForUpdateNotice(const std::string& app_name);

// Replaces the running executable with the newest published build. Progress
// goes to standard error; failures come back as errors.
Status Update();

// The file name of the executable published for this platform:
// cli-windows-x64.exe on Windows, cli-linux-x64 on Linux.
std::string AssetName();

// --- Shared by the check and the update --------------------------------

// The record of update-check.json.
struct updateCache {
  platform::WallTime LastCheck;  // when the endpoint last answered
  std::string LatestVersion;     // what it reported then; may be empty
};

// True when CI or NO_UPDATE_CHECK is exactly "true", or the build has no
// distribution endpoint.
bool shouldSkipCheck();
// True for an endpoint that was never filled in at build time.
bool IsDevelopmentEndpoint(const std::string& url);
// update-check.json in the configuration folder; without one, its error.
Result<std::string> cacheFilePath();
Result<updateCache> loadCache();
// Writes the cache; failures are ignored.
void saveCache(const updateCache& cache);
// Compact JSON, "last_check" then "latest_version".
std::string EncodeCache(const updateCache& cache);
Result<updateCache> DecodeCache(std::string_view text);
// The version the endpoint publishes ("version" of its JSON answer).
Result<std::string> fetchLatestVersion();
void printNotice(const std::string& app_name, const std::string& latest);

}  // namespace qf::updater
