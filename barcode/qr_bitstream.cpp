// The data bit stream of ISO/IEC 18004 (Model 1 with its four lead bits),
// the version that holds it, padding and the error correction blocks.
#include "qr_bitstream.h"

#include <cstring>

#include "qr_rs.h"
#include "qr_state.h"
#include "qr_tables.h"

namespace {

// Appends bits most significant first into a cleared buffer.
struct BitCursor {
  uint8_t* p;
  int freeBits;
  int completed = 0;

  void Put(uint32_t value, int bits) {
    while (bits > 0) {
      int take = bits < freeBits ? bits : freeBits;
      uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
      *p |= static_cast<uint8_t>(chunk << (freeBits - take));
      freeBits -= take;
      bits -= take;
      if (freeBits == 0) {
        ++p;
        ++completed;
        freeBits = 8;
      }
    }
  }
};

void PutHeader(BitCursor& c, int mode, int version, int count) {
  if (g_qr.model == kQrMicro) {
    c.Put(mode, QrMicroModeBits(version));
  } else {
    c.Put(1u << mode, 4);
  }
  c.Put(count, QrCountLength(g_qr.model, version, mode));
}

int AlphanumericValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  switch (c) {
    case ' ': return 36;
    case '$': return 37;
    case '%': return 38;
    case '*': return 39;
    case '+': return 40;
    case '-': return 41;
    case '.': return 42;
    case '/': return 43;
    default: return 44;  // ':'
  }
}

constexpr int kGrowthToSecond[4] = {2, 2, 8, 2};
constexpr int kGrowthToThird[4] = {2, 2, 0, 2};

}  // namespace

int PutNumericSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count) {
  BitCursor c{dest, freeBits};
  PutHeader(c, kQrNumeric, version, count);
  int i = 0;
  for (; i + 3 <= count; i += 3)
    c.Put((data[i] - '0') * 100 + (data[i + 1] - '0') * 10 + (data[i + 2] - '0'), 10);
  if (count - i == 2) c.Put((data[i] - '0') * 10 + (data[i + 1] - '0'), 7);
  if (count - i == 1) c.Put(data[i] - '0', 4);
  freeBits = c.freeBits;
  return c.completed;
}

int PutAlphanumericSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count) {
  BitCursor c{dest, freeBits};
  PutHeader(c, kQrAlphanumeric, version, count);
  int i = 0;
  for (; i + 2 <= count; i += 2) c.Put(45 * AlphanumericValue(data[i]) + AlphanumericValue(data[i + 1]), 11);
  if (i < count) c.Put(AlphanumericValue(data[i]), 6);
  freeBits = c.freeBits;
  return c.completed;
}

int PutByteSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count) {
  BitCursor c{dest, freeBits};
  PutHeader(c, kQrByte, version, count);
  for (int i = 0; i < count; ++i) c.Put(data[i], 8);
  freeBits = c.freeBits;
  return c.completed;
}

int PutKanjiSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count) {
  BitCursor c{dest, freeBits};
  PutHeader(c, kQrKanji, version, count);
  for (int i = 0; i < count; ++i) {
    int c1 = data[2 * i];
    int c2 = data[2 * i + 1];
    int value = c1 < 0xA0 ? (c1 - 0x81) * 0xC0 + (c2 - 0x40) : (c1 - 0xC1) * 0xC0 + (c2 - 0x40);
    c.Put(value, 13);
  }
  freeBits = c.freeBits;
  return c.completed;
}

int ChooseQrVersion() {
  const QrCapacity* table = g_qr.model == kQrModel1 ? kQrModel1Capacity : kQrModel2Capacity;
  int versions = g_qr.model == kQrModel1 ? 14 : 40;
  int level = g_qr.level;
  long bits = g_qr.model == kQrModel1 ? 0 : 4;
  for (int i = 0; i < g_qr.segmentCount; ++i) {
    const QrSegment& s = g_qr.segments[i];
    bits += QrDataBits(s.mode, s.length) + QrCountLength(kQrModel2, 0, s.mode);
  }
  bits += 4L * (g_qr.segmentCount - 1);
  auto codewords = [&] { return (bits + 7) / 8; };
  if (codewords() > table[8].data[level]) {
    for (int i = 0; i < g_qr.segmentCount; ++i) bits += kGrowthToSecond[g_qr.segments[i].mode];
    if (g_qr.model == kQrModel2 && codewords() > table[25].data[level]) {
      for (int i = 0; i < g_qr.segmentCount; ++i) bits += kGrowthToThird[g_qr.segments[i].mode];
    }
  }
  for (int v = 0; v < versions; ++v) {
    if (table[v].data[level] >= codewords()) return v;
  }
  return -1;
}

int ChooseMicroQrVersion() {
  long bits = 0;
  int highest = kQrNumeric;
  for (int i = 0; i < g_qr.segmentCount; ++i) {
    const QrSegment& s = g_qr.segments[i];
    bits += QrDataBits(s.mode, s.length) + QrCountLength(kQrMicro, 0, s.mode);
    if (s.mode > highest) highest = s.mode;
  }
  for (int v = 0; v < 4; ++v) {
    int capacity = kQrMicroDataBits[v][g_qr.level];
    bool modesFit = v >= 2 || highest <= v;  // M1 numeric only, M2 up to alphanumeric
    if (capacity > 0 && bits <= capacity && modesFit) return v;
    bits += 2L * g_qr.segmentCount;
  }
  return -1;
}

int BuildQrBitStream(uint8_t* buffer) {
  BitCursor c{buffer, 8};
  int v = g_qr.version;
  if (g_qr.model == kQrModel1) c.Put(0, 4);
  for (int i = 0; i < g_qr.segmentCount; ++i) {
    const QrSegment& s = g_qr.segments[i];
    int done = 0;
    switch (s.mode) {
      case kQrNumeric:
        done = PutNumericSegment(s.start, c.p, c.freeBits, v, s.length);
        break;
      case kQrAlphanumeric:
        done = PutAlphanumericSegment(s.start, c.p, c.freeBits, v, s.length);
        break;
      case kQrByte:
        done = PutByteSegment(s.start, c.p, c.freeBits, v, s.length);
        break;
      default:
        done = PutKanjiSegment(s.start, c.p, c.freeBits, v, s.length / 2);
        break;
    }
    c.p += done;
    c.completed += done;
  }
  // The buffer is cleared, so the terminator's zero bits need only be counted.
  int filling = c.completed;
  if (g_qr.model != kQrMicro) return filling + 1 + (c.freeBits < 4 ? 1 : 0);
  if (filling >= g_qr.dataCodewords) return filling;
  int terminator = 3 + 2 * v;
  return filling + 1 + (c.freeBits < terminator ? 1 : 0);
}

void PadQrCodewords(int used) {
  for (int i = used; i <= g_qr.dataCodewords; ++i) g_qr.codewords[i] = ((i - used) & 1) ? 0x11 : 0xEC;
}

int AddQrErrorCorrection() {
  uint8_t* cw = g_qr.codewords;
  int total = g_qr.totalCodewords;
  int data = g_qr.dataCodewords;
  int blocks = g_qr.blocks;
  if (g_qr.model == kQrModel2) {
    int ec = (total - data) / blocks;
    int shortLen = data / blocks;
    int shortBlocks = blocks - data % blocks;
    const uint8_t* block = cw;
    for (int b = 0; b < blocks; ++b) {
      int len = shortLen + (b >= shortBlocks ? 1 : 0);
      QrReedSolomon(block, len, ec, cw + data + b * ec);
      block += len;
    }
    // Interleave: codeword i of every block, then the long blocks' last, then the EC.
    uint8_t* out = g_qr.interleaved;
    for (int i = 0; i < shortLen; ++i) {
      for (int b = 0; b < blocks; ++b) *out++ = cw[b * shortLen + (b > shortBlocks ? b - shortBlocks : 0) + i];
    }
    for (int b = shortBlocks; b < blocks; ++b) *out++ = cw[b * shortLen + (b - shortBlocks) + shortLen];
    for (int i = 0; i < ec; ++i) {
      for (int b = 0; b < blocks; ++b) *out++ = cw[data + b * ec + i];
    }
    g_qr.stream = g_qr.interleaved;
    g_qr.streamBits = total * 8;
    return 0;
  }
  if (g_qr.model == kQrMicro) {
    int ec = total - data;
    int capacityBits = kQrMicroDataBits[g_qr.version][g_qr.level];
    uint8_t parity[16];
    if (capacityBits % 8) {
      cw[data - 1] &= 0xF0;
      QrReedSolomon(cw, data, ec, parity);
      std::memset(cw + data, 0, ec + 1);
      for (int i = 0; i < ec; ++i) {
        cw[data - 1 + i] |= parity[i] >> 4;
        cw[data + i] = static_cast<uint8_t>(parity[i] << 4);
      }
    } else {
      QrReedSolomon(cw, data, ec, cw + data);
    }
    g_qr.stream = cw;
    g_qr.streamBits = capacityBits + 8 * ec;
    return 0;
  }
  // Model 1: equal blocks, no interleaving, fillers for what the blocks leave.
  int realData = data + 1;
  int ecAll = total - realData;
  int perBlock = realData / blocks;
  int ecPerBlock = ecAll / blocks;
  for (int b = 0; b < blocks; ++b) QrReedSolomon(cw + b * perBlock, perBlock, ecPerBlock, cw + realData + b * ecPerBlock);
  for (int i = realData + blocks * ecPerBlock, k = 0; i < total; ++i, ++k) cw[i] = (k & 1) ? 0x11 : 0xEC;
  g_qr.stream = cw;
  g_qr.streamBits = total * 8;
  return 0;
}
