#include "media/media_type.h"

#include <array>

#include "base/ascii.h"

namespace qf::media {

namespace {

// The kinds of beginnings the checks know.
enum class Kind { kNone, kJpeg, kPng, kGif, kWebp, kAvi, kWebm, kIsoMedia, kQuickTimeAtom };

bool At(std::string_view head, size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

Kind KindOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (At(head, 0, "\xFF\xD8\xFF"sv)) return Kind::kJpeg;
  if (At(head, 0, "\x89PNG\r\n\x1A\n"sv)) return Kind::kPng;
  if (At(head, 0, "GIF87a"sv) || At(head, 0, "GIF89a"sv)) return Kind::kGif;
  if (At(head, 0, "RIFF"sv) && At(head, 8, "WEBP"sv)) return Kind::kWebp;
  if (At(head, 0, "RIFF"sv) && At(head, 8, "AVI "sv)) return Kind::kAvi;
  if (At(head, 0, "\x1A\x45\xDF\xA3"sv)) return Kind::kWebm;  // EBML, as WebM and Matroska begin
  // ISO base media files (MP4, M4V, HEIC, newer QuickTime) open with a box
  // whose type is "ftyp"; older QuickTime movies with another atom.
  if (At(head, 4, "ftyp"sv)) return Kind::kIsoMedia;
  for (std::string_view atom : {"moov"sv, "mdat"sv, "free"sv, "skip"sv, "wide"sv, "pnot"sv}) {
    if (At(head, 4, atom)) return Kind::kQuickTimeAtom;
  }
  return Kind::kNone;
}

}  // namespace

std::optional<std::string_view> MimeTypeForName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = ascii::Lower(name.substr(dot + 1));
  for (const TypeByExtension& t : kExtensionTable) {
    if (t.extension == ext) return t.mime_type;
  }
  return std::nullopt;
}

std::optional<std::string_view> DescribeSignature(std::string_view head) {
  switch (KindOf(head)) {
    case Kind::kJpeg:
      return "a JPEG image";
    case Kind::kPng:
      return "a PNG image";
    case Kind::kGif:
      return "a GIF image";
    case Kind::kWebp:
      return "a WebP image";
    case Kind::kAvi:
      return "an AVI video";
    case Kind::kWebm:
      return "a WebM video";
    case Kind::kIsoMedia:
      return "an MP4-family file (MP4, MOV, M4V, HEIC)";
    case Kind::kQuickTimeAtom:
      return "a QuickTime movie";
    case Kind::kNone:
      break;
  }
  return std::nullopt;
}

bool Contradicts(std::string_view mime_type, std::string_view head) {
  const Kind kind = KindOf(head);
  if (mime_type == "image/jpeg") return kind != Kind::kJpeg;
  if (mime_type == "image/png") return kind != Kind::kPng;
  if (mime_type == "image/gif") return kind != Kind::kGif;
  if (mime_type == "image/webp") return kind != Kind::kWebp;
  if (mime_type == "video/x-msvideo") return kind != Kind::kAvi;
  if (mime_type == "video/webm") return kind != Kind::kWebm;
  if (mime_type == "video/quicktime") {
    return kind != Kind::kIsoMedia && kind != Kind::kQuickTimeAtom;
  }
  if (mime_type == "video/mp4" || mime_type == "video/x-m4v" || mime_type == "image/heic") {
    return kind != Kind::kIsoMedia;
  }
  return false;
}

}  // namespace qf::media
