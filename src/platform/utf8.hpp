// Text of file names and arguments: UTF-8 inside the program on every platform. Windows hands
// arguments over and takes file names as UTF-16; these conversions stand between the two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-16 text as UTF-8. A lone surrogate, which a Windows file name may hold, is encoded like any
// other code unit (in three bytes), so that utf16_from_utf8 gives the same name back.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 text, lone surrogates included, as UTF-16. A byte that starts no valid sequence becomes
// U+FFFD.
[[nodiscard]] std::u16string utf16_from_utf8(std::string_view text);

// The text with its ASCII capitals made small, other bytes as they are: for names whose case does
// not count (file extensions, Windows file names).
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

#ifdef _WIN32
// A UTF-8 name as Windows' wide functions take it.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view text);

// The arguments of a wide entry point as UTF-8, the program's name first.
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);
#endif
