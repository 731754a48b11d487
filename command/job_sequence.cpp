// The fixed commands around every page and job: initialisation, station and
// paper mode, the user's command strings, cash drawers, feeds and cuts, and
// the logos kept in the printer's non-volatile memory.
#include <cstring>

#include "cmnd_pdev.h"

namespace {

constexpr BYTE ESC = 0x1B, GS = 0x1D, US = 0x1F;
constexpr LONG kMaxFeedStep = 255;
constexpr size_t kUserCommandChars = sizeof(PrivateDevmode::userCommands[0]);  // 130
constexpr SHORT kLogoKeyFirst = 32, kLogoKeyLast = 126;

const PrivateDevmode& Dm(const CmndExtPdev* ext) { return ext->devmode; }
WORD PrinterType(const CmndExtPdev* ext) { return ext->settings.printerType; }
WORD PaperModeOf(const CmndExtPdev* ext) { return Dm(ext).paperMode; }
bool BackSide(const CmndExtPdev* ext) { return (ext->outputFlags & OUT_BACK_SIDE) != 0; }

// User command string slot of each event bit.
int UserCommandSlot(DWORD event) {
  switch (event) {
    case EVENT_JOB_START: return 0;
    case EVENT_JOB_END: return 1;
    case EVENT_PAGE_START: return 2;
    case EVENT_PAGE_END: return 3;
    case EVENT_SLIP_JOB_START: return 4;
    case EVENT_SLIP_JOB_END: return 5;
    case EVENT_SLIP_PAGE_START: return 6;
    case EVENT_SLIP_PAGE_END: return 7;
    default: return -1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The feed table's index of an event, -1 for none.
int FeedIndex(DWORD event) {
  switch (event) {
    case EVENT_JOB_START: return 0;
    case EVENT_PAGE_START: return 1;
    case EVENT_PAGE_END: return 2;
    case EVENT_JOB_END: return 3;
    default: return -1;
  }
}

LONG FeedLengthDots(const CmndExtPdev* ext, DWORD event) {
  const int index = FeedIndex(event);
  if (index < 0) return 0;
  if (Dm(ext).dm.u.s.dmDefaultSource == USER_FEED_SOURCE) return Dm(ext).feedLength[index] * 8 / 10;
  if (event == EVENT_PAGE_END || event == EVENT_JOB_END) {
    return (PaperModeOf(ext) == 2 || PaperModeOf(ext) == 4) ? 40 : 180;
  }
  return 0;
}

void PowerState(CmndExtPdev* ext) {
  SYSTEM_POWER_STATUS power = {};
  if (!GetSystemPowerStatus(&power)) return;
  if (power.ACLineStatus == AC_LINE_ONLINE) EmitCommand(ext, {US, 0x37, 0x00});
  else if (power.ACLineStatus == AC_LINE_OFFLINE) EmitCommand(ext, {US, 0x37, 0x01});
}

}  // namespace

BOOL IsSlipJob(const CmndExtPdev* ext) {
  return PrinterType(ext) == PRINTER_TYPE_DUAL_STATION && Dm(ext).dm.dmYResolution == SLIP_Y_RESOLUTION;
}

void FeedDots(CmndExtPdev* ext, LONG dots, BOOL track) {
  if (track) {
    ext->verticalPos += dots;
    const WORD trim = Dm(ext).dm.dmYResolution == SLIP_Y_RESOLUTION ? Dm(ext).trimBlankRowsSlip : Dm(ext).trimBlankRows;
    if (ext->verticalPos == dots && (trim & 0x1)) return;  // nothing printed yet on the page
    if (ext->verticalPos >= ext->pageHeight && (trim & 0x2)) return;
  }
  while (dots > 0) {
    const LONG n = dots < kMaxFeedStep ? dots : kMaxFeedStep;
    EmitCommand(ext, {ESC, 'J', static_cast<BYTE>(n)});
    dots -= n;
  }
}

BOOL LastOrBack(CmndExtPdev* ext) {
  if (!DevmodeUsable(ext)) return FALSE;
  return PaperModeOf(ext) != 2 || (ext->outputFlags & (OUT_JOB_LAST | OUT_BACK_SIDE)) != 0;
}

void UserCommand(CmndExtPdev* ext, DWORD event) {
  const int slot = UserCommandSlot(event);
  if (slot < 0 || !(Dm(ext).userCommandMask & event)) return;
  const char* text = Dm(ext).userCommands[slot];
  const size_t length = strnlen(text, kUserCommandChars);
  if (length == 0) return;
  CommandBytes command(ext);
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = i + 1 < length ? HexDigit(text[i + 1]) : 0;
    command.Byte(static_cast<BYTE>(high << 4 | low));
  }
  command.Bytes({ESC, 'J', 0x00});
  command.Send();
}

void Drawer(CmndExtPdev* ext, DWORD event) {
  if (event == EVENT_PAGE_END && !LastOrBack(ext)) return;
  if (Dm(ext).drawer1Events & event) EmitCommand(ext, {ESC, 'p', 0x00, 0x0A, 0x64});
  if (Dm(ext).drawer2Events & event) EmitCommand(ext, {ESC, 'p', 0x01, 0x0A, 0x64});
}

void CutAndFeed(CmndExtPdev* ext, DWORD event) {
  if (IsSlipJob(ext)) return;
  if (event == EVENT_PAGE_END && !LastOrBack(ext)) return;
  if (event == EVENT_PAGE_START && BackSide(ext)) return;
  const WORD code = Dm(ext).cutFeedCode;
  if ((code >> 8) & event) {
    const LONG length = FeedLengthDots(ext, event);
    if (length != 0) {
      if (ext->settings.flags & SETTINGS_PAPER_MODES) {
        EmitCommand(ext, {US, 0x60, 0x00});
        FeedDots(ext, length, FALSE);
        if (PaperModeOf(ext) == 4) EmitCommand(ext, {US, 0x60, 0x02});
      } else {
        FeedDots(ext, length, FALSE);
      }
    }
  }
  if (code & 0xFF & event) {
    const bool partial = (Dm(ext).flagsB & DMB_PARTIAL_CUT) != 0;
    const bool typeC = PrinterType(ext) == 9 || PrinterType(ext) == 10;
    if (partial) {
      if (typeC) EmitCommand(ext, {GS, 'V', 0x42, 0x00});
      else EmitCommand(ext, {GS, 'V', 0x01});
    } else {
      if (typeC) EmitCommand(ext, {GS, 'V', 0x43, 0xFF});
      else EmitCommand(ext, {GS, 'V', 0x00});
    }
  }
}

void PaperMode(CmndExtPdev* ext, DWORD event) {
  if (!HasPrivateDevmode(ext)) return;
  const WORD mode = PaperModeOf(ext);
  if (event == EVENT_PAGE_START) {
    switch (mode) {
      case 1:
        if (ext->settings.flags & SETTINGS_PAPER_MODES) EmitCommand(ext, {US, 0x60, 0x00});
        break;
      case 2:
        if (BackSide(ext)) {
          EmitCommand(ext, {US, 0x61, 0x01});
        } else {
          EmitCommand(ext, {US, 0x60, 0x02});
          EmitCommand(ext, {US, 0x61, 0x00});
        }
        break;
      case 3: EmitCommand(ext, {US, 0x60, 0x03}); break;
      case 4: EmitCommand(ext, {US, 0x60, 0x01}); break;
      default: break;
    }
    EmitCommand(ext, {ESC, 'S'});
  } else if (event == EVENT_PAGE_END) {
    if (mode == 2 && LastOrBack(ext)) EmitCommand(ext, {US, 0x62});
  }
}

void NvLogo(CmndExtPdev* ext, DWORD event) {
  if (IsSlipJob(ext) || (event != EVENT_PAGE_START && event != EVENT_PAGE_END)) return;
  const int end = event == EVENT_PAGE_END ? 1 : 0;
  int index;
  if (ext->outputFlags & OUT_FIRST_PAGE) index = 0 + end;
  else if (ext->outputFlags & OUT_MIDDLE_PAGE) index = 2 + end;
  else if (ext->outputFlags & OUT_LAST_PAGE) index = 4 + end;
  else return;
  const PrivateDevmode& dm = Dm(ext);
  const SHORT align = dm.logoAlign[index];
  if (PaperModeOf(ext) == 2 && ((align == 1 && BackSide(ext)) || (align == 2 && !BackSide(ext)))) return;
  const SHORT k1 = dm.logoKey1[index], k2 = dm.logoKey2[index];
  // Key codes outside the printable range name no graphic the printer can hold.
  if (align == 0 || k1 < kLogoKeyFirst || k2 < kLogoKeyFirst || k1 > kLogoKeyLast || k2 > kLogoKeyLast) return;
  if (dm.logoOff[index] != 0) return;
  EmitCommand(ext, {ESC, 'J', 0x00});
  if (align >= 1 && align <= 3) EmitCommand(ext, {ESC, 'a', static_cast<BYTE>(0x30 + align - 1)});
  CommandBytes(ext)
      .Bytes({GS, '(', 'L', 0x06, 0x00, 0x30, 0x45})
      .Byte(static_cast<BYTE>(k1))
      .Byte(static_cast<BYTE>(k2))
      .Byte(dm.logoDoubleWidth[index] ? 2 : 1)
      .Byte(dm.logoDoubleHeight[index] ? 2 : 1)
      .Send();
  if (align == 2 || align == 3) EmitCommand(ext, {ESC, 'a', 0x30});
}

void JobStartSequence(CmndExtPdev* ext) {
  if (!DevmodeUsable(ext)) return;
  EmitCommand(ext, {ESC, '@'});
  if (PrinterType(ext) == 3) PowerState(ext);
  DWORD event = EVENT_JOB_START;
  if (PrinterType(ext) != PRINTER_TYPE_DUAL_STATION) {
    EmitCommand(ext, {ESC, '2'});
  } else if (Dm(ext).dm.dmYResolution == 203) {
    EmitCommand(ext, {ESC, 'c', 0x30, 0x01});
    EmitCommand(ext, {ESC, '2'});
  } else {
    EmitCommand(ext, {ESC, 'c', 0x30, 0x04});
    EmitCommand(ext, {ESC, 'c', 0x34, 0x30});
    event = EVENT_SLIP_JOB_START;
  }
  UserCommand(ext, event);
  Drawer(ext, EVENT_JOB_START);
  CutAndFeed(ext, EVENT_JOB_START);
}

void PageStartSequence(CmndExtPdev* ext) {
  if (!DevmodeUsable(ext)) return;
  UserCommand(ext, IsSlipJob(ext) ? EVENT_SLIP_PAGE_START : EVENT_PAGE_START);
  Drawer(ext, EVENT_PAGE_START);
  CutAndFeed(ext, EVENT_PAGE_START);
  PaperMode(ext, EVENT_PAGE_START);
  NvLogo(ext, EVENT_PAGE_START);
}

void PageEndSequence(CmndExtPdev* ext) {
  if (!DevmodeUsable(ext)) return;
  if (!BackSide(ext)) PaperMode(ext, EVENT_PAGE_END);
  if (PaperModeOf(ext) == 4) {
    EmitCommand(ext, {ESC, 'J', 0x8C});
  } else if (PaperModeOf(ext) == 2) {
    if (!BackSide(ext)) {
      EmitCommand(ext, {ESC, 'J', 0x8C});
    } else if ((Dm(ext).cutFeedCode >> 8) != 0) {
      EmitCommand(ext, {ESC, 'J', 0x8C});
      EmitCommand(ext, {ESC, 'J', 0xBC});
    }
  }
  NvLogo(ext, EVENT_PAGE_END);
  if (BackSide(ext)) PaperMode(ext, EVENT_PAGE_END);
  UserCommand(ext, IsSlipJob(ext) ? EVENT_SLIP_PAGE_END : EVENT_PAGE_END);
  Drawer(ext, EVENT_PAGE_END);
  CutAndFeed(ext, EVENT_PAGE_END);
}

void JobEndSequence(CmndExtPdev* ext) {
  if (!DevmodeUsable(ext)) return;
  if (IsSlipJob(ext)) {
    UserCommand(ext, EVENT_SLIP_JOB_END);
    EmitCommand(ext, {0x0C});
  } else {
    UserCommand(ext, EVENT_JOB_END);
  }
  Drawer(ext, EVENT_JOB_END);
  CutAndFeed(ext, EVENT_JOB_END);
  EmitCommand(ext, {ESC, '@'});
  FlushOutput(ext);
}

void SetPagePosition(CmndExtPdev* ext, LONG page, LONG lastPage) {
  const bool twoSided = PaperModeOf(ext) == 2;
  DWORD flags = ext->outputFlags & ~(OUT_POSITION | OUT_BACK_SIDE);
  if (page <= (twoSided ? 2 : 1)) flags |= OUT_FIRST_PAGE;
  if (lastPage > 0) {
    const LONG lastSheetFirst = twoSided ? 2 * ((lastPage + 1) / 2) - 1 : lastPage;
    if (page >= lastSheetFirst) flags |= OUT_LAST_PAGE;
    if (page == lastPage) flags |= OUT_JOB_LAST;
  }
  if (!(flags & (OUT_FIRST_PAGE | OUT_LAST_PAGE))) flags |= OUT_MIDDLE_PAGE;
  if (twoSided && page % 2 == 0) flags |= OUT_BACK_SIDE;
  ext->outputFlags = flags;
}
