// What the update reads to check a download against the release's signed
// list of checksums: the ECDSA P-256 signature of SHA256SUMS (DER, as
// `openssl dgst -sha256 -sign` writes it), the release's public key (a PEM
// or DER SubjectPublicKeyInfo), and the list's lines. Parsing only; the
// cryptography itself is the platform's (platform/crypto.h).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qf::updater {

// The list of checksums and its signature, as published beside the assets.
inline constexpr std::string_view kSumsName = "SHA256SUMS";
inline constexpr std::string_view kSumsSignatureName = "SHA256SUMS.sig";

// A DER ECDSA-Sig-Value (SEQUENCE of two INTEGERs r and s) for P-256 as r||s,
// each 32 bytes big-endian. Only the one encoding DER allows is accepted: no
// long-form or indefinite lengths, no negative, zero or padded integers,
// nothing after the sequence, no integer longer than 32 bytes.
Result<std::string> EcdsaSignatureFromDer(std::string_view der);
// The DER form of a 64-byte r||s (the inverse of the above).
std::string EcdsaSignatureToDer(std::string_view raw);

// The uncompressed point X||Y (64 bytes) of a P-256 public key given as a
// SubjectPublicKeyInfo, in PEM ("-----BEGIN PUBLIC KEY-----") or DER. Only
// id-ecPublicKey on prime256v1 with an uncompressed point is accepted.
Result<std::string> P256KeyFromText(std::string_view text);
// The DER SubjectPublicKeyInfo of a 64-byte X||Y.
std::string P256KeyToDer(std::string_view point);

// The SHA-256 (32 bytes) that SHA256SUMS gives for `asset`. Each line is 64
// hexadecimal digits, a space, a space or "*", and a file name, as sha256sum
// writes them; a line of any other form, no line for the asset or two lines
// for it fail.
Result<std::string> DigestForAsset(std::string_view sums, std::string_view asset);

// Lower-case hexadecimal of bytes, for messages.
std::string Hex(std::string_view bytes);

}  // namespace qf::updater
