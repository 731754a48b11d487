// Random device items: any type, slot and bytes, with the item's data ending
// at a guard page, must neither read past their data nor stop the generator;
// codes and control characters made of data their printer takes must come
// out as a stream the simulator reads without a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "items_fixture.h"

namespace cmndtest {
namespace {

// Room for the longest item data, then a page that may not be touched.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t room) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    room_ = (room + page_ - 1) / page_ * page_;
    base_ = static_cast<uint8_t*>(mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ != MAP_FAILED) mprotect(base_ + room_, page_, PROT_NONE);
  }
  ~GuardedBuffer() {
    if (base_ != MAP_FAILED) munmap(base_, room_ + page_);
  }
  bool ok() const { return base_ != MAP_FAILED; }
  // The bytes placed so that their end touches the guard page.
  const uint8_t* Place(const Bytes& data) {
    uint8_t* at = base_ + room_ - data.size();
    std::copy(data.begin(), data.end(), at);
    return at;
  }

 private:
  size_t page_ = 0, room_ = 0;
  uint8_t* base_ = static_cast<uint8_t*>(MAP_FAILED);
};

class ItemFuzzTest : public DeviceItemsTest {
 protected:
  // The bytes the item sends with its data at the guard page.
  Bytes Guarded(const BandItem& item, const Bytes& data) {
    port_.bytes.clear();
    PrintItem(ext_, &item, guard_.Place(data));
    FlushOutput(ext_);
    return port_.bytes;
  }
  GuardedBuffer guard_{16384};
  std::mt19937 rng_{20261216};
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
};

const int kModels[] = {4, 5, 7, 8, 9, 10};

TEST_F(ItemFuzzTest, AnyItemStaysInsideItsData) {
  ASSERT_TRUE(guard_.ok());
  // Control A strings of every length, some filling their 257 bytes.
  for (auto& command : ext_->settings.charCommands) {
    const int n = Pick(0, 1) ? 257 : Pick(0, 20);
    for (int i = 0; i < 257; ++i) command[i] = i < n ? "0123456789abcdefXYZ"[Pick(0, 18)] : 0;
  }
  const int types[] = {1, 10, 11, 20, 100, 103, 107, 150, 155, 157, 200, 300, 0, 21, 99, 108, 158, 301};
  for (int round = 0; round < 3000; ++round) {
    Model(kModels[Pick(0, 5)]);
    for (int s = 0; s < 8; ++s) {
      BarcodeSlot(s, static_cast<SHORT>(Pick(-2, 14)), static_cast<SHORT>(Pick(-1, 300)),
                  static_cast<SHORT>(Pick(-1, 300)), static_cast<SHORT>(Pick(-1, 4)), static_cast<SHORT>(Pick(-1, 3)));
      Code2DSlot(s, static_cast<SHORT>(Pick(-2, 14)), static_cast<SHORT>(Pick(-1, 300)),
                 static_cast<SHORT>(Pick(-1, 300)), static_cast<SHORT>(Pick(-1, 300)), static_cast<SHORT>(Pick(-1, 300)));
    }
    BandItem item{};
    item.type = static_cast<USHORT>(types[Pick(0, std::size(types) - 1)]);
    item.style = static_cast<USHORT>(Pick(0, 0xFFFF));
    item.codePage = static_cast<USHORT>(Pick(0, 2) == 0 ? 850 : Pick(0, 1) ? 437 : Pick(0, 0xFFFF));
    item.x = Pick(-10, 600);
    item.y = Pick(-10, 2000);
    item.cx = Pick(-1, 600);
    item.cy = Pick(-1, 300);
    const int length = Pick(0, 9) == 0 ? Pick(0, 16000) : Pick(0, 300);
    Bytes data(static_cast<size_t>(length));
    for (auto& b : data) b = static_cast<uint8_t>(Pick(0, 3) ? Pick(0x20, 0x7E) : Pick(0, 255));
    item.length = static_cast<USHORT>(data.size());
    const Bytes sent = Guarded(item, data);
    // At most a command string of 128 bytes for each data byte (Control A).
    ASSERT_LE(sent.size(), data.size() * 128 + 1024) << "round " << round;
  }
}

// Data a printer takes for each slot type, of a random length around the
// type's limits (cut or refused beyond them).
Bytes CodeData(int slotType, std::mt19937& rng) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto from = [&](const char* set, int n) {
    Bytes d;
    const int k = static_cast<int>(std::strlen(set));
    for (int i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(set[pick(0, k - 1)]));
    return d;
  };
  auto withCheck = [&](int digits) {
    Bytes d = from("0123456789", digits);
    int sum = 0;
    for (int i = 0; i < digits; ++i) sum += (d[digits - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    d.push_back(static_cast<uint8_t>('0' + (10 - sum % 10) % 10));
    return d;
  };
  switch (slotType) {
    case SLOT_UPC_A: return pick(0, 1) ? from("0123456789", 11) : withCheck(11);
    case SLOT_UPC_E: {
      const char* forms[] = {"04210000526", "042100005264", "01234500006", "012345000065"};
      const char* f = forms[pick(0, 3)];
      return Bytes(f, f + std::strlen(f));
    }
    case SLOT_EAN13: return pick(0, 1) ? from("0123456789", 12) : withCheck(12);
    case SLOT_EAN8: return pick(0, 1) ? from("0123456789", 7) : withCheck(7);
    case SLOT_CODE39: return from("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", pick(1, 14));
    case SLOT_ITF: return from("0123456789", 2 * pick(1, 8));
    case SLOT_CODABAR: {
      Bytes d = from("ABCD", 1), body = from("0123456789-$:/.+", pick(1, 10)), stop = from("ABCD", 1);
      d.insert(d.end(), body.begin(), body.end());
      d.insert(d.end(), stop.begin(), stop.end());
      return d;
    }
    case SLOT_CODE93: return from("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", pick(1, 14));
    case SLOT_CODE128: {
      Bytes d;
      for (int i = pick(2, 16); i > 0; --i) d.push_back(static_cast<uint8_t>(pick(0, 3) ? pick(0x20, 0x7E) : pick(0, 0x1F)));
      if (d[0] == '{') d[0] = '}';  // a leading brace is the application's own code-set text
      return d;
    }
    case SLOT_QR: {
      Bytes d;
      for (int i = pick(1, pick(0, 5) ? 200 : 7200); i > 0; --i) d.push_back(static_cast<uint8_t>(pick(0x30, 0x39)));
      return d;
    }
    case SLOT_DATABAR: return from("0123456789", 13);
    default: {  // PDF417, Data Matrix: any bytes
      Bytes d;
      for (int i = pick(1, pick(0, 3) ? 60 : 300); i > 0; --i) d.push_back(static_cast<uint8_t>(pick(0, 255)));
      return d;
    }
  }
}

TEST_F(ItemFuzzTest, CodesOfGoodDataReadCleanly) {
  ASSERT_TRUE(guard_.ok());
  for (int round = 0; round < 600; ++round) {
    const int model = kModels[Pick(0, 5)];
    Model(model);
    const int slotType = Pick(0, SLOT_TYPE_COUNT - 1);
    const bool code2D = slotType >= SLOT_QR;
    size_t room = 0;  // what the symbol's size holds, when it holds less than the slot type takes
    if (code2D) {
      const SHORT params[][4] = {{50, 3, 48, 0}, {49, 3, 49, 0}, {1, 40, 0, 0}, {72, 2, 0, 0},
                                 {0, 3, 0, 0}, {1, 4, 18, 8}};
      const int k = slotType == SLOT_QR ? Pick(0, 1) : slotType == SLOT_PDF417 ? 2 : slotType == SLOT_DATABAR ? 3
                                                                               : Pick(4, 5);
      const SHORT* p = params[k];
      room = k == 5 ? 3 : k == 1 ? 200 : 0;  // an 8 x 18 rectangle; QR Model 1
      Code2DSlot(0, static_cast<SHORT>(slotType), p[0], p[1], p[2], p[3]);
    } else {
      BarcodeSlot(0, static_cast<SHORT>(slotType), 1, static_cast<SHORT>(Pick(1, 80)), static_cast<SHORT>(Pick(0, 3)),
                  static_cast<SHORT>(Pick(0, 1)));
    }
    Bytes data = CodeData(slotType, rng_);
    if (room) data.resize(std::min(data.size(), room));
    BandItem item{};
    item.type = static_cast<USHORT>((code2D ? ITEM_CODE2D_FIRST : ITEM_BARCODE_FIRST));
    item.x = 8;
    item.y = 10;
    item.cx = 100;
    item.cy = 30;
    item.length = static_cast<USHORT>(data.size());
    const Bytes sent = Guarded(item, data);
    Bytes stream = sent;
    // And a few control characters after it (those that print a stored
    // picture are left out: this printer holds none).
    BandItem control = item;
    control.type = ITEM_CONTROL;
    Bytes controls;
    static constexpr char kControls[] = "567ABCDEabcdegPwxyz";
    for (int i = Pick(0, 3); i > 0; --i) controls.push_back(static_cast<uint8_t>(kControls[Pick(0, 18)]));
    control.length = static_cast<USHORT>(controls.size());
    const Bytes more = Guarded(control, controls);
    stream.insert(stream.end(), more.begin(), more.end());
    const Reading reading = Read(stream, model);
    for (const auto& e : reading.errors)
      ADD_FAILURE() << "round " << round << " model " << model << " slot type " << slotType << " data "
                    << testing::PrintToString(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), 80))) << ": offset " << e.offset
                    << ": " << e.message;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace cmndtest
