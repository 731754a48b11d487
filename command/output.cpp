// The output buffer lent by the graphics driver: commands are gathered in it
// and flushed to the printer, or to the page file while a page is held. The
// first failed printer write stops the job for good.
#include <cstring>

#include "cmnd_pdev.h"

namespace {

constexpr DWORD kBlockThreshold = 0x3FFF;  // larger writes that do not fit go through in blocks
constexpr DWORD kBlockSize = 0xFFFF;

void CopyIn(CmndExtPdev* ext, const BYTE* data, DWORD n) {
  std::memcpy(ext->outputPtr, data, n);
  ext->outputPtr += n;
  ext->outputUsed += n;
}

}  // namespace

WORD FlushOutput(CmndExtPdev* ext) {
  if (NullOrSentinel(ext)) return 0;
  if (ext->outputUsed == 0 || (ext->outputFlags & OUT_STOP)) return 1;
  bool failed = false;
  if (ext->outputFlags & OUT_PRINTER) {
    if (!ext->write || !ext->write(ext, ext->outputBase, ext->outputUsed)) {
      ext->outputFlags |= OUT_STOP;
      failed = true;
    }
  }
  if (ext->outputFlags & OUT_PAGE_FILE) {
    // A page that cannot be kept would be lost from the job: stop it.
    DWORD written = 0;
    if (ext->tempFile == INVALID_HANDLE_VALUE || ext->tempFile == nullptr ||
        !WriteFile(ext->tempFile, ext->outputBase, ext->outputUsed, &written, nullptr) ||
        written != ext->outputUsed) {
      ext->outputFlags |= OUT_STOP;
      failed = true;
    }
  }
  ext->outputUsed = 0;
  ext->outputPtr = ext->outputBase;
  return failed ? 0 : 1;
}

WORD WriteOutput(CmndExtPdev* ext, const void* data, DWORD n) {
  if (NullOrSentinel(ext) || (n != 0 && data == nullptr)) return 0;
  if (ext->outputFlags & OUT_STOP) return 0;
  const BYTE* p = static_cast<const BYTE*>(data);
  if (ext->outputUsed + n > ext->outputCapacity || ext->outputUsed + n < n) {
    if (!FlushOutput(ext)) return 0;
    while (n > kBlockThreshold) {
      const DWORD block = n < kBlockSize ? n : kBlockSize;
      CopyIn(ext, p, block);
      if (!FlushOutput(ext)) return 0;
      p += block;
      n -= block;
    }
  }
  if (n > 0) CopyIn(ext, p, n);
  return 1;
}

bool CommandBytes::Spill() {
  if (used_ == 0) return true;
  if (!WriteOutput(ext_, buffer_, static_cast<DWORD>(used_))) failed_ = true;
  sent_ += used_;
  used_ = 0;
  return !failed_;
}

CommandBytes& CommandBytes::Byte(BYTE value) {
  if (used_ == sizeof buffer_) Spill();
  buffer_[used_++] = value;
  return *this;
}

CommandBytes& CommandBytes::Bytes(std::initializer_list<BYTE> values) {
  for (BYTE v : values) Byte(v);
  return *this;
}

CommandBytes& CommandBytes::Word(WORD value) { return Byte(static_cast<BYTE>(value)).Byte(static_cast<BYTE>(value >> 8)); }

CommandBytes& CommandBytes::Dword(DWORD value) {
  return Word(static_cast<WORD>(value)).Word(static_cast<WORD>(value >> 16));
}

CommandBytes& CommandBytes::Text(const char* text, size_t length) { return Data(text, length); }

CommandBytes& CommandBytes::Data(const void* data, size_t length) {
  if (length == 0) return *this;
  if (data == nullptr) {
    failed_ = true;
    return *this;
  }
  // Small parts stay in the command; large ones go through as they are.
  if (used_ + length <= sizeof buffer_) {
    std::memcpy(buffer_ + used_, data, length);
    used_ += length;
    return *this;
  }
  Spill();
  const BYTE* p = static_cast<const BYTE*>(data);
  while (length > 0) {
    const DWORD part = length > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(length);
    if (!WriteOutput(ext_, p, part)) failed_ = true;
    sent_ += part;
    p += part;
    length -= part;
  }
  return *this;
}

int CommandBytes::Send() {
  if (NullOrSentinel(ext_)) return -1;
  Spill();
  if (failed_) return -1;
  const size_t count = sent_;
  sent_ = 0;
  return static_cast<int>(count);
}

int EmitCommand(CmndExtPdev* ext, std::initializer_list<BYTE> bytes) {
  if (NullOrSentinel(ext)) return -1;
  return CommandBytes(ext).Bytes(bytes).Send();
}
