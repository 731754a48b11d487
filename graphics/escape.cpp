// The driver's escapes: copy count, the page value and pass-through bytes for
// the command generator's job, the DEVMODE and log settings for the printer
// interface and the monitor, and the device items of the test print.
// Every escape checks the sizes it was given against what it reads and writes.
#include <algorithm>
#include <cstring>

#include "pdev.h"

#ifndef QUERYESCSUPPORT
#define QUERYESCSUPPORT 8
#endif
#ifndef SETCOPYCOUNT
#define SETCOPYCOUNT 17
#endif

namespace {

constexpr ULONG kMaxCopies = 999;

ULONG Refuse() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

bool Supported(ULONG code) {
  switch (code) {
    case QUERYESCSUPPORT:
    case SETCOPYCOUNT:
    case ESC_SET_PAGE_VALUE:
    case ESC_PASSTHROUGH:
    case ESC_GET_DEVMODE:
    case ESC_TEST_PRINT_BEGIN:
    case ESC_TEST_PRINT_END:
    case ESC_GET_LOG_SETTINGS:
    case ESC_TEST_PRINT_DEVICE_TEXT:
      return true;
    default:
      return false;
  }
}

ULONG SetCopyCount(GraphicsPdev* pdev, ULONG inSize, const void* in, ULONG outSize, void* out) {
  if (!in || inSize < sizeof(DWORD) || (out && outSize < sizeof(DWORD))) return Refuse();
  DWORD copies;
  std::memcpy(&copies, in, sizeof copies);
  SHORT& dmCopies = pdev->devmode.dm.u.s.dmCopies;
  if (copies > 0) dmCopies = static_cast<SHORT>(std::min<DWORD>(copies, kMaxCopies));
  if (out) {
    const DWORD inForce = static_cast<DWORD>(dmCopies);
    std::memcpy(out, &inForce, sizeof inForce);
  }
  return 1;
}

ULONG PassThrough(GraphicsPdev* pdev, ULONG inSize, void* in) {
  if (!in || inSize == 0) return 1;
  DWORD written = 0;
  if (!WritePrinter(pdev->printer, in, inSize, &written) || written != inSize) {
    pdev->flags |= PDEV_STICKY_FAILURE;
    return 0;
  }
  return 1;
}

ULONG GetLogSettings(GraphicsPdev* pdev, ULONG outSize, void* out) {
  if (!out || outSize < sizeof(LogSettings)) return Refuse();
  LogSettings log{};
  log.logLevelMask = pdev->settings.logLevelMask;
  log.logFileCount = pdev->settings.logFileCount;
  std::memcpy(log.logFolder, pdev->settings.logFolder, sizeof log.logFolder);
  log.logFolder[MAX_PATH - 1] = 0;
  std::memcpy(out, &log, sizeof log);
  return 1;
}

ULONG AddTestItem(GraphicsPdev* pdev, ULONG inSize, const void* in) {
  if (!in) return 1;
  if (inSize < sizeof(TestItemRecord)) return Refuse();
  TestItemRecord rec;
  std::memcpy(&rec, in, sizeof rec);
  BandItemBuffers& b = pdev->items;
  if (!b.items || !b.text || b.count >= b.capacity || rec.length > sizeof rec.data ||
      b.textUsed + rec.length > b.textCapacity) {
    return 0;
  }
  BandItem& item = b.items[b.count++];
  item = {};
  item.type = rec.type;
  item.dataOffset = b.textUsed;
  item.length = rec.length;
  item.x = rec.x;
  item.y = rec.y;
  item.cx = rec.cx;
  item.cy = rec.cy;
  std::memcpy(b.text + b.textUsed, rec.data, rec.length);
  b.textUsed += rec.length;
  const RECTL r = {rec.x, rec.y, rec.x + rec.cx, rec.y + rec.cy};
  AccumulateDirtyRect(pdev, &r, nullptr);
  return 1;
}

}  // namespace

ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return 0;
  switch (code) {
    case QUERYESCSUPPORT: {
      if (!in || inSize != sizeof(DWORD)) return Refuse();
      DWORD asked;
      std::memcpy(&asked, in, sizeof asked);
      return Supported(asked) ? 1 : 0;
    }
    case SETCOPYCOUNT:
      return SetCopyCount(pdev, inSize, in, outSize, out);
    case ESC_SET_PAGE_VALUE:
      if (!in) return 1;
      if (inSize < sizeof pdev->pageValue) return Refuse();
      std::memcpy(&pdev->pageValue, in, sizeof pdev->pageValue);
      return 1;
    case ESC_PASSTHROUGH:
      return PassThrough(pdev, inSize, in);
    case ESC_GET_DEVMODE:
      if (!out) return outSize == 0 ? 1 : Refuse();
      std::memcpy(out, &pdev->devmode, std::min<ULONG>(outSize, PRIVATE_DEVMODE_SIZE));
      return 1;
    case ESC_TEST_PRINT_BEGIN:
    case ESC_TEST_PRINT_END:
      return 1;
    case ESC_GET_LOG_SETTINGS:
      return GetLogSettings(pdev, outSize, out);
    case ESC_TEST_PRINT_DEVICE_TEXT:
      return AddTestItem(pdev, inSize, in);
    default:
      return Refuse();
  }
}
