#include "render_code128.h"

#include <cstdint>

namespace sim {

namespace {

// Bar and space widths in modules of symbol values 0-105, bar first
// (ISO/IEC 15417, table 1). Each adds up to 11 modules.
constexpr const char* kPatterns[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232"};
// The stop pattern with its closing bar: 13 modules.
constexpr const char* kStop = "2331112";

void Append(ModuleMatrix& m, const char* widths) {
  for (int i = 0; widths[i]; ++i)
    for (int k = 0; k < widths[i] - '0'; ++k) m.cells.push_back(i % 2 == 0 ? 1 : 0);
}

}  // namespace

ModuleMatrix Code128Modules(const std::vector<int>& values) {
  ModuleMatrix m;
  // The check character: start value plus each value times its position, mod 103.
  long sum = values.empty() ? 0 : values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
  for (int v : values) Append(m, kPatterns[v]);
  Append(m, kPatterns[sum % 103]);
  Append(m, kStop);
  m.rows = 1;
  m.cols = static_cast<int>(m.cells.size());
  m.rowHeights.assign(1, 1.0f);
  return m;
}

}  // namespace sim
