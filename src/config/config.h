// The stored settings (API key and base URL) and the rules that decide which
// key and which base URL a command uses.
#pragma once

#include <string>

#include "base/result.h"

namespace qf::config {

struct Config {
  std::string APIKey;   // "api_key"; empty means not set
  std::string BaseURL;  // "base_url"; empty means not set

  // Writes the record to Path(), creating the folder (0755) when needed. The
  // file is replaced whole through a temporary file and a rename, so a
  // failure leaves the old file intact; its mode is 0600.
  Status Save() const;
};

// Reads Path(). A missing file (or folder) is an empty record, not an error.
Result<Config> Load();

// Deletes Path(); a missing file is fine. The folder stays.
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
