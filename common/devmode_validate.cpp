// Validation of both parts of the DEVMODE and the fix-up of its dependent
// fields. Depends only on the kernel and the record headers, so that the
// command generator carries the same code.
#include "paper.h"
#include "private_devmode.h"

namespace {

bool PaperSizeValid(SHORT v) { return (v >= 1 && v <= 118) || v == USER_PAPER_SIZE || (v >= 650 && v <= 661) || v >= 700; }

bool QualityValid(SHORT v) { return v == 139 || v == 180 || v == 202 || v == 203; }

SHORT DefaultQuality(WORD modelCode) { return modelCode == 9 || modelCode == 10 ? 202 : 180; }

}  // namespace

BOOL ValidatePublicDevmode(DEVMODEW* devmode) {
  if (NullOrSentinel(devmode)) {
    return FALSE;
  }
  DEVMODEW& dm = *devmode;
  if (dm.dmSpecVersion != DEVMODE_SPEC_VERSION || dm.dmDriverVersion != DEVMODE_DRIVER_VERSION ||
      dm.dmSize != sizeof(DEVMODEW) || (dm.dmDriverExtra != DEVMODE_DRIVER_EXTRA && dm.dmDriverExtra != 0)) {
    return FALSE;
  }
  const WORD modelCode = reinterpret_cast<const PrivateDevmode*>(devmode)->modelCode;
  auto& s = dm.u.s;
  if (!PaperSizeValid(s.dmPaperSize)) s.dmPaperSize = 654;
  if (s.dmPaperLength < 0 || s.dmPaperLength > 32000) s.dmPaperLength = 32000;
  if (s.dmPaperSize == USER_PAPER_SIZE ? s.dmPaperWidth < 0 : (s.dmPaperWidth < 0 || s.dmPaperWidth > 822)) {
    s.dmPaperWidth = 822;
  }
  if (dm.dmDuplex < 1 || dm.dmDuplex > 3) dm.dmDuplex = 1;
  if (dm.dmColor < 1 || dm.dmColor > 2) dm.dmColor = 1;
  if (s.dmOrientation < 1 || s.dmOrientation > 2) s.dmOrientation = 1;
  if (!QualityValid(s.dmPrintQuality)) s.dmPrintQuality = DefaultQuality(modelCode);
  if (dm.dmDitherType != 5 && dm.dmDitherType != 257 && dm.dmDitherType != 258 && dm.dmDitherType != 260) {
    dm.dmDitherType = 260;
  }
  if (!QualityValid(static_cast<SHORT>(dm.dmLogPixels))) dm.dmLogPixels = static_cast<WORD>(DefaultQuality(modelCode));
  if (s.dmCopies > 999) s.dmCopies = 999;
  // Names are outside input: they must end inside their fields.
  dm.dmDeviceName[CCHDEVICENAME - 1] = 0;
  dm.dmFormName[CCHFORMNAME - 1] = 0;
  if (dm.dmFormName[0] == 0) {
    return FALSE;
  }
  if (!((s.dmDefaultSource >= 257 && s.dmDefaultSource <= 263) || s.dmDefaultSource == 700)) {
    s.dmDefaultSource = 257;
  }
  return TRUE;
}

BOOL ValidatePrivateDevmode(DEVMODEW* devmode) {
  if (NullOrSentinel(devmode)) {
    return FALSE;
  }
  auto* pd = reinterpret_cast<PrivateDevmode*>(devmode);
  if (pd->dm.dmDriverExtra != DEVMODE_DRIVER_EXTRA || pd->signature != DEVMODE_SIGNATURE) {
    return FALSE;
  }
  if ((pd->flagsA & 0x7FFFFFE7u) != 0 || (pd->flagsC & 0xFBFBCFFFu) != 0 || (pd->flagsB & 0xC0442000u) != 0 ||
      (pd->flagsD & 0xFFFFF9F8u) != 0) {
    return FALSE;
  }
  if (pd->colorMode < 1 || pd->colorMode > 3) pd->colorMode = 1;
  if (pd->pagesPerSheet != 1 && !((pd->pagesPerSheet == 2 || pd->pagesPerSheet == 4) && pd->pageOrder <= 7)) {
    return FALSE;
  }
  if (pd->flagsB & DMB_SCALE_100) pd->scalePercent = 100;
  // A user size (256) is a valid current paper code as well.
  if (!(pd->paperCode >= 650 && pd->paperCode <= 661) && pd->paperCode < 700 && pd->paperCode != USER_PAPER_SIZE) {
    pd->currentPaper.width = 800;
    pd->currentPaper.length = 2970;
    pd->paperCode = 651;
  }
  if (pd->reserved1644 > 2) pd->reserved1644 = 0;
  if (pd->currentPaper.width < 0 || pd->currentPaper.width > 822) pd->currentPaper.width = 822;
  if (pd->currentPaper.length < 0 || pd->currentPaper.length > 32000) pd->currentPaper.length = 32000;
  const SHORT units = static_cast<SHORT>(pd->unitsInch);
  if (units > 1) pd->unitsInch = 1;
  if (units < 0) pd->unitsInch = 0;
  if ((pd->flagsC & DMC_PAPER_MODE) && (pd->paperMode < 1 || pd->paperMode > 4)) pd->paperMode = 1;
  if (pd->trimBlankRows > 3) pd->trimBlankRows = 3;
  if (pd->trimBlankRowsSlip > 3) pd->trimBlankRowsSlip = 3;
  if (pd->userCommandMask & 0xFF00u) pd->userCommandMask = 0;
  for (int i = 0; i < 6; ++i) {
    if (pd->logoKey1[i] < 0 || pd->logoKey1[i] > 126) pd->logoKey1[i] = 0;
    if (pd->logoKey2[i] < 0 || pd->logoKey2[i] > 126) pd->logoKey2[i] = 0;
    if (pd->logoAlign[i] > 3 && pd->logoAlign[i] != 255) pd->logoAlign[i] = 0;
  }
  // Strings are outside input: each must end inside its field.
  TerminatePrivateStrings(pd);
  return TRUE;
}

BOOL FixupDevmode(DEVMODEW* devmode, const SettingsBlock* settings, const ModelDesc* desc,
                  const CustomPaperList* customPapers, BOOL withPrivate) {
  if (NullOrSentinel(devmode) || NullOrSentinel(settings) || NullOrSentinel(desc) ||
      !ValidatePublicDevmode(devmode)) {
    return FALSE;
  }
  auto* pd = reinterpret_cast<PrivateDevmode*>(devmode);
  DEVMODEW& dm = pd->dm;
  if (withPrivate) {
    if (!(settings->flags & SETTINGS_PAPER_MODES)) pd->paperMode = 1;
    if (!(settings->flags & SETTINGS_TWO_COLOR_PAPER)) pd->colorMode = 1;
  }
  if (withPrivate && pd->colorMode == 3) {
    dm.dmBitsPerPel = 24;
    dm.dmColor = 2;
  } else {
    dm.dmBitsPerPel = dm.dmDitherType == 5 ? 24 : dm.dmDitherType == 260 ? 8 : 1;
    dm.dmColor = 1;
  }
  dm.dmICMIntent = 0;
  dm.dmICMMethod = withPrivate && (pd->flagsB & DMB_ICM) ? 2 : 1;
  if (withPrivate) {
    const bool landscape = dm.u.s.dmOrientation == 2;
    if (pd->pagesPerSheet == 2 && landscape) pd->flagsC &= ~DMC_BIT13;
    if (landscape) {
      if (pd->rotation != 90 && pd->rotation != 270) pd->rotation = 90;
    } else if (pd->rotation != 0 && pd->rotation != 180) {
      pd->rotation = 0;
    }
    if (pd->rotation != 0) pd->flagsB |= DMB_EXTENDED_MODE;
    switch (dm.u.s.dmDefaultSource) {
      case 257: pd->cutFeedCode = 0x0808; break;
      case 258: pd->cutFeedCode = 0x0800; break;
      case 259: pd->cutFeedCode = 0x0008; break;
      case 260: pd->cutFeedCode = 0; break;
      case 261: pd->cutFeedCode = 0x0404; break;
      case 262: pd->cutFeedCode = 0x0400; break;
      case 263: pd->cutFeedCode = 0x0004; break;
      case 700: pd->cutFeedCode = 0xFFFF; break;
      default: break;
    }
  }
  PaperGeometry(devmode, &pd->requestedPaper, &pd->currentPaper, desc, customPapers, withPrivate);
  return TRUE;
}
