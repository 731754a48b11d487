// Data Matrix ECC 200 front end: the request's size choice (kept between
// requests when a request names none), the encoder run over the candidate
// sizes, and the module matrix drawn into the caller's 1-bit image.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "datamatrix.h"
#include "render.h"

DataMatrixState g_dm = {{DataMatrixSizeChoice::kFixed, 0}, {}, 0, false, {}, 0, 0, 0, 0, 0};

namespace {

constexpr int kMinModule = 2;
constexpr int kMaxModule = 16;
constexpr int kMaxDots = 576;
constexpr int kQuietModules = 2;
constexpr int kMaxRequestData = static_cast<int>(sizeof(BarcodeRequest::data));
// Four modules (most significant first) as 4 x m dots, m = 1 to 8.
struct NibbleDots {
  uint32_t v[9][16];
};
constexpr NibbleDots MakeNibbleDots() {
  NibbleDots t{};
  for (int m = 1; m <= 8; ++m)
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 4; ++k)
        if (b & (8 >> k)) t.v[m][b] |= static_cast<uint32_t>(((1ull << m) - 1) << (m * (3 - k)));
  return t;
}
constexpr NibbleDots kNibbleDots = MakeNibbleDots();
constexpr int kRowSlack = 12;  // three light modules of up to 8 dots, and a spare word
static_assert(2178 + kDmBlockWork + 132 * 132 <= kDmWorkSize, "work area: codewords, blocks, mapping matrix");

// The size that dmShape, dmRows and dmColumns name, if they name one.
bool SizeFromRequest(const BarcodeRequest& r, DataMatrixSizeChoice* out) {
  if (r.dmShape == 0 || r.dmShape == '0') {
    if (r.dmRows != r.dmColumns) return false;
    if (r.dmRows == 0) {
      *out = {DataMatrixSizeChoice::kAutoSquare, 0};
      return true;
    }
    for (int i = 0; i < kDmNotASize; ++i) {
      if (kDataMatrixSizes[i].rows == r.dmRows) {
        *out = {DataMatrixSizeChoice::kFixed, static_cast<uint8_t>(i)};
        return true;
      }
    }
    return false;
  }
  if (r.dmShape == 1 || r.dmShape == '1') {
    for (int i = kDmFirstRectangle; i < kDmSizeCount; i += 2) {
      if (kDataMatrixSizes[i].rows != r.dmRows) continue;
      if (r.dmColumns == 0) {
        *out = {DataMatrixSizeChoice::kAutoRectangle, static_cast<uint8_t>(i)};
        return true;
      }
      for (int j = i; j <= i + 1; ++j) {
        if (kDataMatrixSizes[j].cols == r.dmColumns) {
          *out = {DataMatrixSizeChoice::kFixed, static_cast<uint8_t>(j)};
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// The request data into the state's buffer: ESC '1' becomes FNC1 (and turns
// it on for the symbol). False when more than the buffer holds.
bool CopyData(const BarcodeRequest& r) {
  g_dm.dataCount = 0;
  g_dm.fnc1 = false;
  const int n = r.dataLength;
  for (int i = 0; i < n; ++i) {
    uint8_t c = r.data[i];
    if (c == 0x1B && i + 1 < n && r.data[i + 1] == '1') {
      c = kDmFnc1;
      g_dm.fnc1 = true;
      ++i;
    }
    if (g_dm.dataCount == kDmMaxData) return false;
    g_dm.data[g_dm.dataCount++] = c;
  }
  return true;
}

}  // namespace

int RunDataMatrixEncoder(DataMatrixEncoderRequest* req) {
  if (!DmValidSizeIndex(req->sizeIndex) || !req->data || !req->modules || !req->work ||
      req->workSize < kDmWorkSize || req->dataCount < 0) {
    req->errorDetail = kDmErrRequest;
    return kDmErrRequest;
  }
  const DataMatrixSize& size = kDataMatrixSizes[req->sizeIndex];
  const int total = size.dataCodewords + size.eccCodewords;
  uint8_t* cw = req->work;
  uint8_t* block = cw + total;
  uint8_t* map = block + kDmBlockWork;
  int used = EncodeDataMatrixData(req->data, req->dataCount, req->fnc1, req->forcedEncodation == 1, cw,
                                  size.dataCodewords);
  if (used < 0) {
    req->errorDetail = -used;
    return -used;
  }
  if (!req->codewordsOnly) {
    PadDataMatrixCodewords(cw, used, size.dataCodewords);
    AddDataMatrixEcc(size, cw, block);
    PlaceDataMatrixModules(cw, map, DmMapRows(size), DmMapCols(size));
    BuildDataMatrixSymbol(size, map, req->modules);
  }
  req->errorDetail = kDmOk;
  req->cols = size.cols;
  req->rows = size.rows;
  return kDmOk;
}

// Runs the encoder over the candidate sizes of the current choice; the first
// that holds the data gives the module matrix. Returns a status code.
int32_t EncodeDataMatrixSymbol(int dataCount, bool render) {
  int first, last;
  switch (g_dm.choice.kind) {
    case DataMatrixSizeChoice::kAutoSquare: first = 0, last = kDmNotASize - 1; break;
    case DataMatrixSizeChoice::kAutoRectangle: first = g_dm.choice.index, last = first + 1; break;
    default: first = last = g_dm.choice.index; break;
  }
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kDmWorkSize]);
  if (!work) return kBcNoFit;
  for (int i = first; i <= last; ++i) {
    DataMatrixEncoderRequest req{};
    req.sizeIndex = i;
    req.fnc1 = g_dm.fnc1;
    req.dataCount = dataCount;
    req.data = g_dm.data;
    req.modules = g_dm.modules;
    req.work = work.get();
    req.workSize = kDmWorkSize;
    req.codewordsOnly = !render;
    int rc = RunDataMatrixEncoder(&req);
    if (rc == kDmOk) {
      g_dm.sizeIndex = i;
      g_dm.moduleCols = req.cols;
      g_dm.moduleRows = req.rows;
      return kBcOk;
    }
    if (rc == kDmErrRequest) break;
  }
  return kBcNoFit;
}

int32_t RenderDataMatrix(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  if (request.dataLength < 1 || request.dataLength > kMaxRequestData) return kBcBadData;
  if (request.data[0] == ' ') return kBcBadData;
  const int ms = request.moduleWidth;
  if (ms < kMinModule || ms > kMaxModule) return kBcBadData;

  DataMatrixSizeChoice choice;
  if (SizeFromRequest(request, &choice)) g_dm.choice = choice;
  if (!CopyData(request)) return kBcNoFit;
  int32_t rc = EncodeDataMatrixSymbol(g_dm.dataCount, image != nullptr);
  if (rc != kBcOk) return rc;

  // The size is judged before anything is expanded into dots.
  const int symbolWidth = g_dm.moduleCols * ms, symbolHeight = g_dm.moduleRows * ms;
  if (symbolWidth > kMaxDots || symbolHeight > kMaxDots) return kBcNoFit;
  g_dm.width = symbolWidth;
  g_dm.height = symbolHeight;
  const int quiet = request.quietZone == 1 ? kQuietModules * ms : 0;
  const int width = symbolWidth + 2 * quiet, height = symbolHeight + 2 * quiet;
  const int stride = (width + 7) / 8;
  if (info) {
    info->width = width;
    info->height = height;
    info->byteSize = stride * height;
  }
  if (!image) return kBcOk;

  // One image row, with room for the light modules that round a row up to
  // whole groups of four.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[stride + kRowSlack]);
  if (!row) return kBcNoFit;
  uint8_t* out = image;
  std::memset(out, 0, static_cast<size_t>(stride) * quiet);
  out += static_cast<size_t>(stride) * quiet;
  const uint64_t dark = (1ull << ms) - 1;
  const uint32_t* nibbleDots = kNibbleDots.v[ms <= 8 ? ms : 0];
  uint8_t padded[kDmMaxModules + 4] = {};
  for (int y = 0; y < g_dm.moduleRows; ++y) {
    // Dots gathered left to right in a word and stored 32 at a time.
    std::memset(row.get(), 0, stride + kRowSlack);
    const uint8_t* m = g_dm.modules + y * g_dm.moduleCols;
    uint8_t* dots = row.get() + quiet / 8;
    uint64_t acc = 0;
    int bits = quiet % 8;
    auto put = [&](uint64_t v, int n) {
      acc = (acc << n) | v;
      bits += n;
      if (bits >= 32) {
        bits -= 32;
        const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc >> bits));
        std::memcpy(dots, &word, 4);
        dots += 4;
      }
    };
    if (ms <= 8) {
      // Four modules at a time (at most 32 dots).
      std::memcpy(padded, m, g_dm.moduleCols);
      for (int x = 0; x < g_dm.moduleCols; x += 4) {
        const int nibble = padded[x] << 3 | padded[x + 1] << 2 | padded[x + 2] << 1 | padded[x + 3];
        put(nibbleDots[nibble], 4 * ms);
      }
    } else {
      for (int x = 0; x < g_dm.moduleCols; ++x) put(m[x] ? dark : 0, ms);
    }
    for (; bits > 0; bits -= 8) *dots++ = static_cast<uint8_t>((bits >= 8 ? acc >> (bits - 8) : acc << (8 - bits)) & 0xFF);
    for (int k = 0; k < ms; ++k, out += stride) std::memcpy(out, row.get(), stride);
  }
  std::memset(out, 0, static_cast<size_t>(stride) * quiet);
  return kBcOk;
}
