#ifndef KAVREL_PROGRAMS_SHOWN_NAME_H_
#define KAVREL_PROGRAMS_SHOWN_NAME_H_

#include <string>
#include <string_view>

namespace kavrel::cli {

// name as the program shows it in the lines it composes itself (listing,
// test): control characters (0x00..0x1F, 0x7F and the C1 controls
// 0x80..0x9F, raw or UTF-8 encoded) become a backslash and three octal
// digits ("\033"), as in the library's messages, so that a stored name
// cannot drive the terminal. Every other byte is kept.
std::string shown_name(std::string_view name);

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_SHOWN_NAME_H_
