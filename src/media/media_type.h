// The media types a file is uploaded as: the one table from file-name
// extension to MIME type, and the signatures of the first bytes that tell
// whether a file plainly is not of the type its extension claims.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qf::media {

struct TypeByExtension {
  std::string_view extension;  // lower case, without the dot
  std::string_view mime_type;
};

// The table: jpg, jpeg, png, gif, webp, heic, mp4, mov, m4v, webm and avi.
inline constexpr TypeByExtension kExtensionTable[] = {
    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"png", "image/png"},
    {"gif", "image/gif"},   {"webp", "image/webp"},     {"heic", "image/heic"},
    {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"m4v", "video/x-m4v"},
    {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
};

// The distinct MIME types of the table, in its order: the values completion
// offers for --mime-type (a unit test holds the two together).
inline constexpr std::string_view kKnownMimeTypes[] = {
    "image/jpeg", "image/png",       "image/gif",   "image/webp", "image/heic",
    "video/mp4",  "video/quicktime", "video/x-m4v", "video/webm", "video/x-msvideo",
};

constexpr std::span<const TypeByExtension> ExtensionTable() {
  return kExtensionTable;
}
constexpr std::span<const std::string_view> KnownMimeTypes() {
  return kKnownMimeTypes;
}

// The MIME type for a file name's extension (the text after its last dot,
// matched without regard to ASCII case), or nullopt when the name has none
// or the table does not know it.
std::optional<std::string_view> MimeTypeForName(std::string_view name);

// The most bytes of a file's beginning that the checks below look at.
inline constexpr size_t kSignatureBytes = 16;

// What `head` (the first bytes of a file, up to kSignatureBytes of them)
// looks like: "a JPEG image", "a PNG image", "a GIF image", "a WebP image",
// "an AVI video", "a WebM video", "an MP4-family file (MP4, MOV, M4V,
// HEIC)", or nullopt when it has none of these signatures.
std::optional<std::string_view> DescribeSignature(std::string_view head);

// Whether `head` plainly is not `mime_type`: the type is one of the table's
// and the bytes lack its signature. A type the table does not hold is never
// contradicted.
bool Contradicts(std::string_view mime_type, std::string_view head);

}  // namespace qf::media
