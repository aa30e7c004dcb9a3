// Quoting of texts for messages: double-quoted with backslash escapes, a
// single byte between single quotes, and word lists between backquotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The text between double quotes. '"' and '\\' are escaped, printable
// characters are kept as they are (UTF-8 included), control characters use
// \a \b \f \n \r \t \v or \xNN, other non-printable characters \uNNNN or
// \UNNNNNNNN, and bytes that are not valid UTF-8 \xNN.
std::string Quote(std::string_view text);

// One byte, read as the code point of the same number, between single quotes
// with the escapes of Quote ('x', '\'', '\x00', 'é').
std::string QuoteByte(unsigned char byte);

// True when the text can stand between backquotes unchanged: valid UTF-8,
// no backquote, no byte-order mark, and no control character except tab.
bool CanBackquote(std::string_view text);

// The words between square brackets, separated by spaces, each between
// backquotes when it can stand there and otherwise as Quote gives it:
// [`a` `b`].
std::string QuoteWordList(const std::vector<std::string>& words);

}  // namespace qf
