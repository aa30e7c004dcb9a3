// The stored settings (API key and base URL) and the rules that decide which
// key and which base URL a command uses.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace qf::config {

struct Config {
  std::string APIKey;   // "api_key"; empty means not set
  std::string BaseURL;  // "base_url"; empty means not set

  // Writes the record to Path(), creating the folder (0755) when needed. The
  // file is replaced whole through a temporary file and a rename, so a
  // failure or an interruption leaves the old file intact; its mode is 0600.
  // A config.json that is a symbolic link is written through to the file
  // it points to, and the link stays. Saves take turns: each holds the lock
  // on Path() + ".lock" (created owner-only, never through a symbolic link)
  // while it writes, and one that cannot have it within 5 s fails with
  // "locking config: lock <path>.lock: still held ...". Without a
  // configuration folder (Dir()), fails with Dir()'s error.
  Status Save() const;
};

// Reads Path(). A missing file (or folder), or no configuration folder at
// all, is an empty record, not an error. Anything but a regular file there
// (a FIFO, a device, a folder) is a "reading config: " error, at once; a
// file over 1 MiB is "reading config: file larger than 1 MiB", without
// being read. Never takes the save lock.
Result<Config> Load();

// Load(), `change`, Save(), all under the save lock, so that two processes
// changing different fields at once both keep their change.
Status Update(const std::function<void(Config&)>& change);

// Deletes Path() (a symbolic link itself, not what it points to), then the
// temporary files interrupted saves left beside it (folders named like one
// are left alone); a missing file is fine. The folder stays. Without a
// configuration folder, fails with Dir()'s error.
Status Clear();

// The API key: the option's value, else $QUILLFORGE_API_KEY, else the file.
Result<std::string> ResolveAPIKey(const std::string& flag_value);

// The base URL without trailing slashes: the option's value, else the file
// (a broken file is ignored here), else the built-in default.
std::string ResolveBaseURL(const std::string& flag_value);

// "****" for keys of at most 4 bytes, otherwise one "*" per byte but the
// last four, then those four.
std::string MaskKey(const std::string& key);

// The record in the file's format: "{}" when empty, otherwise the indented
// object with "api_key" and "base_url" when set; no trailing line feed.
std::string EncodeConfig(const Config& c);

// Parses the file's content into a record.
Result<Config> DecodeConfig(std::string_view text);

}  // namespace qf::config
