// Data Matrix ECC 200 internals: the encoder request, its stages and the
// module-wide state that the front end keeps between requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datamatrix_tables.h"

// Encodation modes, in the order the look-ahead keeps its counts.
enum DmMode : int { kDmAscii = 0, kDmC40, kDmText, kDmX12, kDmEdifact, kDmBase256, kDmModeCount };

// Why an encoder run stopped.
enum DmError : int {
  kDmOk = 0,
  kDmErrRequest = 1,      // malformed encoder request (internal)
  kDmErrCapacity = 2,     // data too long for this size
  kDmErrBase256Room = 3,  // no room for the Base 256 latch and length field
};

constexpr int kDmMaxData = 3116;        // twice the largest data capacity (digit pairs)
constexpr size_t kDmWorkSize = 23992;   // codewords, one block, the mapping matrix
constexpr uint8_t kDmFnc1 = 0x1D;       // internal form of FNC1 while it is on
constexpr int kDmMaxBlocks = 10;
constexpr int kDmBlockDataMax = 176;    // data codewords of the longest block, rounded up
constexpr int kDmBlockWork = kDmBlockDataMax + kDmMaxBlocks * 68;

struct DataMatrixEncoderRequest {
  int sizeIndex;
  int forcedEncodation;  // 0 automatic, 1 ASCII only
  bool fnc1;
  int dataCount;
  const uint8_t* data;
  uint8_t* modules;      // rows x cols bytes, 1 = dark
  uint8_t* work;
  size_t workSize;
  bool codewordsOnly;    // stop once the codewords fit: no matrix (the size query)
  // results
  int errorDetail;
  int cols, rows;
};

// Returns 0 with cols and rows filled, else an error code (errorDetail says why).
int RunDataMatrixEncoder(DataMatrixEncoderRequest* req);

// Encodation into cw[0..capacity); returns the codeword count (padding not
// included) or a negative DmError.
int EncodeDataMatrixData(const uint8_t* data, int count, bool fnc1, bool asciiOnly, uint8_t* cw, int capacity);
// Fills cw[used..capacity) with the randomised pad codewords.
void PadDataMatrixCodewords(uint8_t* cw, int used, int capacity);
// The look-ahead rule: which mode to continue in at data[pos], being in `current`.
int ChooseEncodation(const uint8_t* data, int count, int pos, int current);

// Reed-Solomon over GF(256)/0x12D: ecc[0..eccCount) for data[0..dataCount).
void ComputeDataMatrixEcc(const uint8_t* data, int dataCount, uint8_t* ecc, int eccCount);
// Interleaved blocks: codewords[0..data) in, the ecc codewords appended after them.
void AddDataMatrixEcc(const DataMatrixSize& size, uint8_t* codewords, uint8_t* blockWork);

// The placement rule over the mapping matrix (mapRows x mapCols bytes).
void PlaceDataMatrixModules(const uint8_t* codewords, uint8_t* map, int mapRows, int mapCols);
// Data regions with their finder and alternating patterns into the symbol.
void BuildDataMatrixSymbol(const DataMatrixSize& size, const uint8_t* map, uint8_t* modules);

// The candidate sizes of g_dm.choice tried in turn over g_dm.data; fills the
// state's size, and its module matrix when rendering. Returns kBcOk or kBcNoFit.
int32_t EncodeDataMatrixSymbol(int dataCount, bool render);

// The size choice that persists when a request names none.
struct DataMatrixSizeChoice {
  enum Kind : uint8_t { kFixed, kAutoSquare, kAutoRectangle } kind;
  uint8_t index;     // kFixed: the size index; kAutoRectangle: the narrower rectangle
};

// Module-wide state of the front end (one Data Matrix request at a time).
struct DataMatrixState {
  DataMatrixSizeChoice choice;
  uint8_t data[kDmMaxData];
  int dataCount;
  bool fnc1;
  uint8_t modules[kDmMaxModules * kDmMaxModules];
  int width, height;   // symbol only, in dots
  int moduleRows, moduleCols;
  int sizeIndex;
};

extern DataMatrixState g_dm;
