// The properties the fuzz targets check, one function per target. Each takes
// the raw fuzz input and returns an empty string when every property holds,
// otherwise a description of what broke. The fuzz targets abort on a
// non-empty result; the unit tests replay the committed corpus and every
// saved crash through the same functions, so a found fault stays fixed in
// builds without clang.
#pragma once

#include <string>
#include <string_view>

namespace qf::fuzz {

// JSON reader and writer: an accepted text re-encodes (compact and indented)
// to an equal value and a stable text, and the flat document form agrees
// with the value form; a rejected text fails with one of the reader's
// message forms.
std::string CheckJsonReader(std::string_view data);

// Output forms: the first byte picks the mode, the rest is the body. Raw
// output and rejected bodies are written byte for byte; json output is the
// indented re-encoding; a table has its number of lines and no control
// character but the line feeds that end them; nothing crashes.
std::string CheckOutput(std::string_view data);

// Config file: an accepted file encodes and decodes back to the same record.
std::string CheckConfig(std::string_view data);

// Update-check cache: the loader's decoding never crashes, the freshness
// arithmetic on any decoded instant is defined, and an accepted file encodes
// and decodes back to the same record.
std::string CheckCache(std::string_view data);

// Downloaded-program checks (ELF x86-64 and PE32+ AMD64): neither crashes
// nor asks to read outside the file, no input passes both, and bytes added
// at the end never make a passing file fail.
std::string CheckExecutable(std::string_view data);

// Release signature pieces, each given the whole input: a DER ECDSA
// signature that is accepted is 64 bytes of nonzero r and s and encodes back
// to the input; an accepted public key (PEM or DER) is 64 bytes and reads
// back the same from its DER form, which is the input when that was DER; a
// SHA256SUMS digest for the asset is 32 bytes written on the asset's line,
// and stays the same when a line for another file is added; every refusal
// is one of the parsers' messages.
std::string CheckReleaseSignature(std::string_view data);

// Command line: the input split at NUL bytes is the argument vector, run
// through the real command tree with every command's action and the
// pre-run hook replaced by stubs (nothing reaches the network or the
// files). Each run ends in a help screen on standard output, a stub run, or
// one "Error: <message>" with a message of the framework's forms on standard
// error (the unknown-command error adds its suggestions and the "Run ...
// --help" line).
std::string CheckCli(std::string_view data);

// URLs: the input is a base URL, a line feed and a reference. Splitting and
// recomposing the base gives it back; the resolved reference is absolute
// whenever the base is and holds no dot segments (unless it kept the base's
// path); an http(s) base and the Location resolved against it are each an
// absolute http(s) URL with a host, a valid port and an escaped target that
// reads back the same, or an error of the expected form; same origin is
// reflexive and symmetric.
std::string CheckUrl(std::string_view data);

// True when msg is one of the JSON reader's failure forms for this input:
// "unexpected end of JSON input", "invalid character '<c>' <context>" (c a
// byte of the input; "invalid character '[' exceeded max depth" or the same
// with '{' only for more than 10000 brackets), or "cannot read number <n>
// into a double" (n a number of the input).
bool IsReaderMessage(std::string_view msg, std::string_view input);

}  // namespace qf::fuzz
