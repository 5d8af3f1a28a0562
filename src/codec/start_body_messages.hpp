// The start-body decoder's messages, word for word as clients see them, and how they show the
// value an invalid-type message is about.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service::codec::messages {

// The JSON syntax.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";

// Inside a string.
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

// The record's shape.
inline constexpr std::string_view kInvalidLength =
    "invalid length 0, expected struct StartParams with 3 elements";
inline constexpr std::string_view kMissingPath = "missing field `path`";

// What an invalid-type message says was expected.
inline constexpr std::string_view kExpectedStruct = "struct StartParams";
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedSequence = "a sequence";

// The containers an invalid-type message names without showing them.
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// "duplicate field `name`".
std::string duplicate_field(std::string_view name);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);

// {found} for a decoded string: in double quotes, with a backslash before each quote and
// backslash; control characters (C0, DEL, C1) escaped as \t \n \r \0 or \u{hex}.
std::string shown_string(std::string_view text);

// {found} for the text of a literal (null, true, false) or of a number by the JSON grammar; a
// number is an integer when it has no fraction or exponent and fits the signed or unsigned
// 64-bit range, else a double. None for a number too large for a double.
std::optional<std::string> shown_scalar(std::string_view text);

// The message with its place: "... at line L column C".
std::string placed(std::string message, std::size_t line, std::size_t column);

}  // namespace service::codec::messages
