/*
 * Copies a name into displayable text, taking each UTF-8 sequence whole so that its continuation
 * bytes are not mistaken for raw C1 controls. Escaping works on bytes, so an encoded control
 * yields one escape for each of its two bytes.
 */
#include "programs/shown_name.h"

namespace kavrel::cli {

namespace {

// Two, three and three bits make the digits: 0x1B gives 0, 3, 3.
void append_octal(std::string& text, unsigned char byte) {
  text.push_back('\\');
  text.push_back(char('0' + (byte >> 6)));
  text.push_back(char('0' + (byte >> 3 & 7)));
  text.push_back(char('0' + (byte & 7)));
}

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at name[i],
// else 0.
size_t utf8_sequence_length(std::string_view name, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
  size_t length = byte(i) >= 0xC2 && byte(i) <= 0xDF   ? 2
                  : byte(i) >= 0xE0 && byte(i) <= 0xEF ? 3
                  : byte(i) >= 0xF0 && byte(i) <= 0xF4 ? 4
                                                       : 0;
  // A sequence cut off by the end of the name counts as none, which also keeps the loop below in
  // bounds.
  if (i + length > name.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string text;
  for (size_t i = 0; i < name.size();) {
    const auto first = static_cast<unsigned char>(name[i]);
    size_t length = utf8_sequence_length(name, i);
    if (length > 0) {
      // U+0080..U+009F are the C1 controls.
      bool control = first == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
      for (size_t k = 0; k < length; ++k) {
        if (control) {
          append_octal(text, static_cast<unsigned char>(name[i + k]));
        } else {
          text.push_back(name[i + k]);
        }
      }
      i += length;
      continue;
    }
    // Only bytes outside a sequence get here: a lone 0x9B is escaped, a lone 0xE9 is kept.
    if (first < 0x20 || (first >= 0x7F && first <= 0x9F)) {
      append_octal(text, first);
    } else {
      text.push_back(char(first));
    }
    ++i;
  }
  return text;
}

}  // namespace kavrel::cli
