/*
 * Checks how media types are derived from file names and tested against a file's first bytes.
 * MimeTypeForName goes by the extension alone, and KnownMimeTypes must agree with the table behind
 * it. Contradicts and DescribeSignature look at content instead, and both are fed the same sample
 * heads defined midway through. Those heads hold just the opening bytes, so the sizes written
 * inside them need not match their lengths.
 */
#include "media/media_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qf::media {
namespace {

using namespace std::string_literals;

// A name that is nothing but an extension, ".jpg", still counts as having one, while a missing,
// empty or unknown extension gives nullopt.
TEST(MimeTypeForName, ByTheLastExtensionWhateverItsCase) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> want;
  } cases[] = {
      {"photo.jpg", "image/jpeg"},     {"PHOTO.JPEG", "image/jpeg"},
      {"scan.Png", "image/png"},       {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},        {"IMG_0001.HEIC", "image/heic"},
      {"clip.mp4", "video/mp4"},       {"clip.MOV", "video/quicktime"},
      {"clip.m4v", "video/x-m4v"},     {"clip.webm", "video/webm"},
      {"clip.avi", "video/x-msvideo"}, {"archive.tar.gz", std::nullopt},
      {"photo.jpg.txt", std::nullopt},  // the last extension counts
      {"notes.txt.png", "image/png"},  {"photo", std::nullopt},
      {"photo.", std::nullopt},        {".jpg", "image/jpeg"},
      {"photo.jp g", std::nullopt},    {"фото.JPG", "image/jpeg"},
  };
  for (const Case& c : cases) EXPECT_EQ(MimeTypeForName(c.name), c.want) << c.name;
}

// Every type completion offers is one the table gives, and each once.
TEST(KnownMimeTypes, AreTheTablesTypes) {
  std::vector<std::string_view> from_table;
  for (const TypeByExtension& t : ExtensionTable()) {
    // Several extensions can share a type, as jpg and jpeg do, so only the first appearance is
    // kept.
    if (std::find(from_table.begin(), from_table.end(), t.mime_type) == from_table.end()) {
      from_table.push_back(t.mime_type);
    }
  }
  std::vector<std::string_view> known(KnownMimeTypes().begin(), KnownMimeTypes().end());
  // Vector equality also checks order: the known types must come in the order in which the table
  // first mentions them.
  EXPECT_EQ(known, from_table);
}

// The beginnings of real files of each kind, and of things that are none.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01"s;
// The s suffix keeps the zero bytes; as a plain literal this would end after the first eight
// bytes.
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s;
const std::string kGif = "GIF89a\x01\x00\x01\x00"s;
const std::string kWebp = "RIFF\x24\x00\x00\x00WEBPVP8 "s;
// The literal is split because A is a hex digit and would otherwise be read as part of the \x00
// before it. The f of "ftyp" forces the same split below.
const std::string kAvi =
    "RIFF\x24\x00\x00\x00"
    "AVI LIST"s;
const std::string kWebm = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s;
// A four-byte box size comes first, so "ftyp" sits at offset 4 and the brand at offset 8.
const std::string kMp4 =
    "\x00\x00\x00\x20"
    "ftypisom\x00\x00\x02\x00"s;
const std::string kHeic =
    "\x00\x00\x00\x18"
    "ftypheic\x00\x00\x00\x00"s;
// An older layout with no "ftyp" box, accepted for video/quicktime but not for video/mp4.
const std::string kOldMov = "\x00\x00\x00\x08wide\x00\x00\x00\x00mdat"s;
const std::string kText = "Hello, world! This is text.";
const std::string kHtml = "<!DOCTYPE html><html>";

TEST(Contradicts, TheTypesWithSignatures) {
  // WebP and AVI both begin with "RIFF" and differ only from offset 8, so each is tried against
  // the other.
  struct Case {
    std::string_view mime;
    const std::string* head;
    bool contradicts;
  } cases[] = {
      {"image/jpeg", &kJpeg, false},
      {"image/jpeg", &kPng, true},
      {"image/jpeg", &kText, true},
      {"image/png", &kPng, false},
      {"image/png", &kJpeg, true},
      {"image/gif", &kGif, false},
      {"image/gif", &kHtml, true},
      {"image/webp", &kWebp, false},
      {"image/webp", &kAvi, true},
      {"video/x-msvideo", &kAvi, false},
      {"video/x-msvideo", &kWebp, true},
      {"video/webm", &kWebm, false},
      {"video/webm", &kMp4, true},
      {"video/mp4", &kMp4, false},
      {"video/mp4", &kHeic, false},  // the family, not the brand
      {"video/mp4", &kJpeg, true},
      {"video/mp4", &kOldMov, true},
      {"video/x-m4v", &kMp4, false},
      {"image/heic", &kHeic, false},
      {"image/heic", &kJpeg, true},
      {"video/quicktime", &kMp4, false},
      {"video/quicktime", &kOldMov, false},
      {"video/quicktime", &kText, true},
      // A type outside the table is taken on trust.
      {"image/tiff", &kText, false},
      {"application/pdf", &kJpeg, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Contradicts(c.mime, *c.head), c.contradicts) << c.mime << " " << *c.head;
  }
  // Too short to hold the signature: not the type.
  EXPECT_TRUE(Contradicts("image/png", "\x89PNG"));
  // Eleven bytes, one short of the full "WEBP" that ends at offset 12.
  EXPECT_TRUE(Contradicts("image/webp", "RIFF\x24\x00\x00\x00WEB"s));
  // Empty content contradicts a type that has a signature.
  EXPECT_TRUE(Contradicts("image/jpeg", ""));
}

// The HEIC sample is described by its family, since the brand is not told apart, and unrecognised
// or empty bytes give nullopt rather than a generic name.
TEST(DescribeSignature, NamesWhatTheBytesAre) {
  EXPECT_EQ(DescribeSignature(kPng), "a PNG image");
  EXPECT_EQ(DescribeSignature(kJpeg), "a JPEG image");
  EXPECT_EQ(DescribeSignature(kGif), "a GIF image");
  EXPECT_EQ(DescribeSignature(kWebp), "a WebP image");
  EXPECT_EQ(DescribeSignature(kAvi), "an AVI video");
  EXPECT_EQ(DescribeSignature(kWebm), "a WebM video");
  EXPECT_EQ(DescribeSignature(kHeic), "an MP4-family file (MP4, MOV, M4V, HEIC)");
  EXPECT_EQ(DescribeSignature(kOldMov), "a QuickTime movie");
  EXPECT_EQ(DescribeSignature(kText), std::nullopt);
  EXPECT_EQ(DescribeSignature(""), std::nullopt);
}

}  // namespace
}  // namespace qf::media
