// Address parsing and local name resolution shared by the Winsock calls and the
// port monitors (platform-internal; the package never includes this).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kolv {

// 127.0.0.0/8, host byte order.
constexpr bool IsLoopback(uint32_t hostOrderAddress) { return (hostOrderAddress >> 24) == 127; }

// A Winsock dotted address ("a", "a.b", "a.b.c" or "a.b.c.d"; each part decimal,
// octal with a leading 0 or hexadecimal with 0x; the last part fills the bytes
// left), host byte order. Nothing for any other text.
std::optional<uint32_t> ParseInetAddress(std::string_view text);

// A host name as gethostbyname resolves it here: a dotted loopback address,
// "localhost", or a name in the hosts file under the root
// (<Windows directory>\System32\drivers\etc\hosts) mapped to a loopback
// address; names compare without regard to case. Host byte order.
std::optional<uint32_t> ResolveLocalName(std::string_view name);

}  // namespace kolv
