// Copies, collation and pages held until their position in the job is known:
// each page's bytes go to a file of their own and are replayed framed by the
// page sequences. The files live in a folder the job creates for itself,
// private to its owner, and everything in it goes when the job ends.
#include <cstdio>
#include <cstring>

#include <sddl.h>
#include <securitybaseapi.h>

#include "cmnd_pdev.h"
#include "map_file.h"

namespace {

constexpr unsigned kFolderAttempts = 1000;
// Full access for the owner and the system, nothing inherited from the
// shared temporary folder.
constexpr char kOwnerOnly[] = "D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";
constexpr BYTE kHeaderPad[PAGE_FILE_HEADER_SIZE - sizeof(PrivateDevmode)] = {};

bool LaterLogoSet(const CmndExtPdev* ext) {
  for (int i = 2; i < 6; ++i)
    if (ext->devmode.logoAlign[i] != 0) return true;
  return false;
}

void StopJob(CmndExtPdev* ext) { ext->outputFlags |= OUT_STOP; }

void ToPrinter(CmndExtPdev* ext) { ext->outputFlags = (ext->outputFlags & ~OUT_PAGE_FILE) | OUT_PRINTER; }
void ToPageFile(CmndExtPdev* ext) { ext->outputFlags = (ext->outputFlags & ~OUT_PRINTER) | OUT_PAGE_FILE; }

// File work runs as the spooler itself; the client's identity comes back after.
class AsSpooler {
 public:
  explicit AsSpooler(CmndExtPdev* ext) : ext_(ext) {
    if (ext_->revertToSelf) token_ = ext_->revertToSelf();
  }
  ~AsSpooler() {
    if (ext_->impersonate && token_) ext_->impersonate(token_);
  }
  AsSpooler(const AsSpooler&) = delete;
  AsSpooler& operator=(const AsSpooler&) = delete;

 private:
  CmndExtPdev* ext_;
  HANDLE token_ = nullptr;
};

// A new folder under the temporary folder; a name that is taken, by a file,
// a folder or a link, is left alone and the next one tried.
bool MakeJobFolder(CmndExtPdev* ext) {
  char base[MAX_PATH] = {};
  const DWORD length = GetTempPathA(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnerOnly, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  bool made = false;
  for (unsigned i = 0; i < kFolderAttempts && !made; ++i) {
    char folder[MAX_PATH];
    const int n = std::snprintf(folder, sizeof folder, "%sCMND%04X.%03u\\", base, ext->jobId, i);
    if (n <= 0 || n >= static_cast<int>(sizeof folder)) break;
    if (CreateDirectoryA(folder, &attributes)) {
      std::memcpy(ext->tempFolder, folder, static_cast<size_t>(n) + 1);
      made = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  LocalFree(descriptor);
  ext->jobFolderMade = made ? TRUE : FALSE;
  return made;
}

void DeletePageFile(const CmndExtPdev* ext, LONG page) {
  char name[MAX_PATH];
  if (PageFileName(ext, page, name)) DeleteFileA(name);
}

// Maps the page's file and replays it; a page that cannot be read stops the
// job rather than going missing from it.
void ReplayPageFile(CmndExtPdev* ext, LONG page) {
  char name[MAX_PATH];
  DWORD size = 0;
  LPVOID view = PageFileName(ext, page, name) ? MapFileReadOnlyA(name, &size) : nullptr;
  if (!view) {
    StopJob(ext);
    return;
  }
  const LONG saved = ext->pageNumber;
  ext->pageNumber = page;
  if (!ReplayPage(ext, static_cast<const BYTE*>(view), size)) StopJob(ext);
  ext->pageNumber = saved;
  UnmapViewOfFile(view);
}

bool Stopped(const CmndExtPdev* ext) { return (ext->outputFlags & OUT_STOP) != 0; }

}  // namespace

BOOL HoldPages(const CmndExtPdev* ext) {
  if (ext->devmode.flagsB & DMB_KEEP_PAGES) return TRUE;
  return LaterLogoSet(ext) && ext->devmode.paperMode == 2;
}

BOOL NeedPageFiles(const CmndExtPdev* ext) {
  if (ext->copies >= 2) return TRUE;
  return LaterLogoSet(ext) ? ext->devmode.paperMode != 2 : ext->devmode.paperMode == 2;
}

BOOL PageFileName(const CmndExtPdev* ext, LONG page, char* buffer) {
  if (!buffer) return FALSE;
  const int n = std::snprintf(buffer, MAX_PATH, "%s%04X%04X.tmp", ext->tempFolder, ext->jobId,
                              static_cast<unsigned>(page));
  return n > 0 && n < MAX_PATH ? TRUE : FALSE;
}

void StartPageFile(CmndExtPdev* ext) {
  if (ext->pageNumber == 1) {
    // Copies, collation and the use of page files hold for the whole job.
    ext->copies = ext->devmode.dm.u.s.dmCopies < 1 ? 1 : ext->devmode.dm.u.s.dmCopies;
    ext->holdPages = HoldPages(ext);
    ext->needPageFiles = NeedPageFiles(ext);
    ext->reversePages = (ext->devmode.flagsB & DMB_KEEP_PAGES) ? TRUE : FALSE;
    if (ext->needPageFiles || ext->holdPages) {
      FlushOutput(ext);
      ToPageFile(ext);
      if (ext->devmode.dm.dmCollate == 1) ext->outputFlags |= OUT_COLLATED;
      if (!ext->revertToSelf) ext->revertToSelf = RevertToPrinterSelf;
      if (!ext->impersonate) ext->impersonate = ImpersonatePrinterClient;
      bool made;
      {
        AsSpooler spooler(ext);
        made = MakeJobFolder(ext);
      }
      if (!made) {
        // Without a folder of its own the job has nowhere safe for its pages.
        ext->revertToSelf = nullptr;
        ext->impersonate = nullptr;
        StopJob(ext);
        return;
      }
    }
  }
  if (!(ext->outputFlags & OUT_PAGE_FILE) || Stopped(ext)) return;
  char name[MAX_PATH];
  {
    AsSpooler spooler(ext);
    ext->tempFile = PageFileName(ext, ext->pageNumber, name)
                        ? CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                        : INVALID_HANDLE_VALUE;
  }
  if (ext->tempFile == INVALID_HANDLE_VALUE) {
    StopJob(ext);
    return;
  }
  WriteOutput(ext, &ext->devmode, sizeof(PrivateDevmode));
  WriteOutput(ext, kHeaderPad, sizeof kHeaderPad);
}

void EndPageFile(CmndExtPdev* ext) {
  if (!(ext->outputFlags & OUT_PAGE_FILE) || ext->tempFile == INVALID_HANDLE_VALUE) return;
  FlushOutput(ext);
  CloseHandle(ext->tempFile);
  ext->tempFile = INVALID_HANDLE_VALUE;
  if (Stopped(ext) || !ext->needPageFiles || ext->holdPages) return;

  const LONG current = ext->pageNumber;
  const bool last = (ext->outputFlags & OUT_JOB_LAST) != 0;
  const bool collated = (ext->outputFlags & OUT_COLLATED) != 0;
  LONG first = current;
  LONG repetitions = 1;
  if (!collated) {
    repetitions = ext->copies;
    if (ext->devmode.paperMode == 2) {
      if (current % 2 == 1 && !last) return;  // the front waits for its back
      if (current % 2 == 0) first = current - 1;
    }
  }
  const bool keepFiles = ext->copies >= 2 && collated;

  PrivateDevmode* saved = static_cast<PrivateDevmode*>(GlobalAlloc(GMEM_FIXED, sizeof(PrivateDevmode)));
  if (!saved) {
    StopJob(ext);
    return;
  }
  std::memcpy(saved, &ext->devmode, sizeof(PrivateDevmode));
  const DWORD savedPosition = ext->outputFlags & (OUT_POSITION | OUT_BACK_SIDE);
  {
    AsSpooler spooler(ext);
    ToPrinter(ext);
    for (LONG r = 0; r < repetitions && !Stopped(ext); ++r) {
      for (LONG f = first; f <= current && !Stopped(ext); ++f) {
        SetPagePosition(ext, f, last ? current : 0);
        ReplayPageFile(ext, f);
      }
    }
    if (!keepFiles)
      for (LONG f = first; f <= current; ++f) DeletePageFile(ext, f);
    ToPageFile(ext);
  }
  std::memcpy(&ext->devmode, saved, sizeof(PrivateDevmode));
  GlobalFree(saved);
  ext->pageNumber = current;
  ext->outputFlags = (ext->outputFlags & ~(OUT_POSITION | OUT_BACK_SIDE)) | savedPosition;
}

void ReplayCopies(CmndExtPdev* ext) {
  FlushOutput(ext);
  ToPrinter(ext);
  const bool collated = (ext->outputFlags & OUT_COLLATED) != 0;
  if (Stopped(ext) || !ext->jobFolderMade) return;
  if (!ext->holdPages && (ext->copies <= 1 || !collated)) return;

  PrivateDevmode* saved = static_cast<PrivateDevmode*>(GlobalAlloc(GMEM_FIXED, sizeof(PrivateDevmode)));
  if (!saved) {
    StopJob(ext);
    return;
  }
  std::memcpy(saved, &ext->devmode, sizeof(PrivateDevmode));
  const LONG pages = ext->pageNumber;
  const bool twoSided = saved->paperMode == 2;
  auto replay = [&](LONG position) {
    if (Stopped(ext)) return;
    SetPagePosition(ext, position, pages);
    ReplayPageFile(ext, ext->reversePages ? pages - position + 1 : position);
  };
  auto remove = [&](LONG position) { DeletePageFile(ext, ext->reversePages ? pages - position + 1 : position); };
  {
    AsSpooler spooler(ext);
    if (collated) {
      // Without held pages the first copy was printed as the pages finished.
      const LONG passes = ext->holdPages ? ext->copies : ext->copies - 1;
      for (LONG pass = 0; pass < passes; ++pass) {
        for (LONG p = 1; p <= pages; ++p) {
          replay(p);
          if (pass == passes - 1) remove(p);
        }
      }
    } else if (twoSided) {
      for (LONG front = 1; front <= pages; front += 2) {
        const LONG back = front + 1 <= pages ? front + 1 : front;
        for (LONG r = 0; r < ext->copies; ++r)
          for (LONG p = front; p <= back; ++p) replay(p);
        for (LONG p = front; p <= back; ++p) remove(p);
      }
    } else {
      for (LONG p = 1; p <= pages; ++p) {
        for (LONG r = 0; r < ext->copies; ++r) replay(p);
        remove(p);
      }
    }
  }
  ext->outputFlags &= ~OUT_COLLATED;
  std::memcpy(&ext->devmode, saved, sizeof(PrivateDevmode));
  GlobalFree(saved);
  ext->pageNumber = pages;
}

BOOL ReplayPage(CmndExtPdev* ext, const BYTE* file, DWORD size) {
  // A file shorter than its header holds no page to print.
  if (!file || size < PAGE_FILE_HEADER_SIZE) return FALSE;
  std::memcpy(&ext->devmode, file, sizeof(PrivateDevmode));
  PageStartSequence(ext);
  WriteOutput(ext, file + PAGE_FILE_HEADER_SIZE, size - PAGE_FILE_HEADER_SIZE);
  PageEndSequence(ext);
  return FlushOutput(ext) && !Stopped(ext);
}

void RemovePageFiles(CmndExtPdev* ext) {
  if (ext->tempFile != INVALID_HANDLE_VALUE && ext->tempFile != nullptr) {
    CloseHandle(ext->tempFile);
    ext->tempFile = INVALID_HANDLE_VALUE;
  }
  if (!ext->jobFolderMade) return;
  AsSpooler spooler(ext);
  for (LONG p = 1; p <= ext->pageNumber; ++p) DeletePageFile(ext, p);
  RemoveDirectoryA(ext->tempFolder);
  ext->jobFolderMade = FALSE;
}
