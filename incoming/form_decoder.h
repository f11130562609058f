#pragma once
// Decoding of URL-encoded form data (application/x-www-form-urlencoded) as a
// form submission carries it, and of a base64 message body (RFC 2045) that
// holds such a text.
#include <cstddef>

// A field name is at most 80 characters and a value at most 512; these are
// the buffer sizes, terminator included. Longer ones are cut when read.
constexpr size_t FIELD_NAME_CAPACITY = 81;
constexpr size_t FIELD_VALUE_CAPACITY = 513;

// Reads the pair at `position` of a form data text: the name runs to the first
// "=" (an "&" before it belongs to the name), the value to the next "&". Each
// is cut to its buffer's size less one. Either buffer may be absent (size 0),
// so pairs can be counted. Returns the position of the next pair, the end of
// the text after the last pair, and nullptr at the end of the text (buffers
// untouched) or when no text is given.
const char* getNVPair(const char* position, char* name, size_t nameSize, char* value, size_t valueSize);

// Undoes the URL encoding of one name or value in place: "+" is a space, "%"
// and two characters one byte (a decoded zero byte ends the string), and any
// raw byte that is not printable ASCII a space. An escape cut short ("%" and
// one character at the end) leaves the whole string as it was.
void decodeNameValueString(char* text);

// Keeps printable ASCII, turns each carriage return into a space and drops
// every other byte, in place (the result is never longer).
void dropControlCharacters(char* text);

// Rewrites a form data text in place so every field occurs once, in the order
// of first occurrence, the values of repeated fields joined by commas. Two
// names are one field when they name one column: compared decoded and
// cleaned as the statement builder cleans them, without case, except that
// TABLENAME, ROWCASTERFORM and names beginning with NTF match only exactly.
// The merged field keeps the name as first spelled. Pairs with an empty name
// are dropped, names and values are kept whole, and a last pair without "="
// gains one, so the buffer needs room for one more character. Returns 1, or
// 0 when memory ran out (reported; text unchanged).
int consolidateDupValuesForName(char* text);

// Decodes a base64 text of stray characters and alphabet characters into
// `output`, which needs as many bytes as the input, terminator included.
// Decoding stops at the end or at the first "=". Never fails; incomplete
// input is only traced. Returns the number of bytes decoded, zero bytes
// included, so the caller can see past a decoded zero byte.
size_t decodeBase64(const char* input, char* output);

// The same without any trace line, for looking into a body that is not used.
size_t decodeBase64Quietly(const char* input, char* output);

// Scratch memory of the form routines, released with free().
void* obtainFormMemory(size_t size);

// Tests: the n-th allocation from now (1 is the next one) made through
// obtainFormMemory fails, once; 0 turns this off.
void failNthFormAllocation(int n);
