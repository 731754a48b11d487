// Failure injection for tests (platform-internal; the package never includes
// this). A site is a name that a failure path of the platform layer checks,
// e.g. "alloc" for every heap and global allocation. Sites are process-wide.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kolv {

inline constexpr std::string_view kFaultAlloc = "alloc";    // GlobalAlloc, HeapCreate, HeapAlloc, growing re-allocations
inline constexpr std::string_view kFaultThread = "thread";  // CreateThread, _beginthreadex
inline constexpr std::string_view kFaultCreateFile = "CreateFile";  // CreateFileW creating a file (CREATE_NEW, CREATE_ALWAYS)
inline constexpr std::string_view kFaultWriteFile = "WriteFile";    // WriteFile (ERROR_DISK_FULL)
inline constexpr std::string_view kFaultMapView = "MapViewOfFile";  // MapViewOfFile (ERROR_NOT_ENOUGH_MEMORY)
inline constexpr std::string_view kFaultSetPrinterData = "SetPrinterData";  // SetPrinterDataW (ERROR_NOT_ENOUGH_MEMORY)
// The token calls, each its own site (ERROR_ACCESS_DENIED).
inline constexpr std::string_view kFaultOpenProcessToken = "OpenProcessToken";
inline constexpr std::string_view kFaultGetTokenInformation = "GetTokenInformation";
inline constexpr std::string_view kFaultDuplicateToken = "DuplicateToken";
inline constexpr std::string_view kFaultCheckTokenMembership = "CheckTokenMembership";

// Lets the next `passes` checks of the site succeed, then fails `count`
// checks (-1: every later check; 0: none, the site only counts its checks)
// before the site works again.
void FaultArm(std::string_view site, int64_t passes, int64_t count = 1);
// Disarms one site, or every site.
void FaultClear(std::string_view site);
void FaultClearAll();
// Called by the failure path: true when this call must fail.
bool FaultCheck(std::string_view site);
// How many checks the site has seen since it was last armed or cleared.
int64_t FaultChecks(std::string_view site);

// Arms a site for one scope.
class FaultScope {
 public:
  FaultScope(std::string_view site, int64_t passes, int64_t count = 1);
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

 private:
  std::string site_;
};

}  // namespace kolv
