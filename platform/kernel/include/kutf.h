// UTF-16 <-> UTF-8 for the platform layer's own use (host paths, logs).
// Unpaired surrogates become U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace kolv {
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
}  // namespace kolv
