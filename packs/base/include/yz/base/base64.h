// Base64 with the standard alphabet and '=' padding, as packs store binary
// values and enciphered fields.
//
// Neither function terminates its output with a NUL: callers zero the output
// buffer first or use the returned length.
#pragma once

#include <cstddef>

// Characters Base64Encode writes for length input bytes (CR LF included).
constexpr int Base64EncodedLength(int length) {
  if (length <= 0) return 0;
  return (length + 2) / 3 * 4 + (length % 54 == 0 ? 2 : 0);
}

// Upper bound of the bytes Base64Decode writes for length text characters.
constexpr int Base64DecodedMaxLength(int length) {
  return length <= 0 ? 0 : (length + 3) / 4 * 3;
}

// Encodes length bytes into out (which must hold Base64EncodedLength(length)
// characters).  No line breaks, except that an input whose length is a
// non-zero multiple of 54 bytes (a text of whole 72-character lines) ends
// with CR LF; readers of stored values expect that.  Returns the number of
// characters written; a negative length writes nothing.
int Base64Encode(const void* data, int length, char* out);

// Decodes length characters of text into out (which must hold
// Base64DecodedMaxLength(length) bytes).  CR and LF between groups are
// skipped; a character outside the alphabet counts as 0; a '=' in the third
// place of a group ends the text.  A group cut short by the end of the input
// is read as if padded with '=', never past the input.  Returns the number of
// bytes written; there is no error result.
int Base64Decode(const char* text, int length, void* out);
