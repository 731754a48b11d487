// Opens the printer interface's modal dialogs with DialogBoxParamW on a sheet
// context of a printer, as a page opens them, driven by a person's script.
#pragma once

#include <kuser.h>

#include <functional>
#include <regex>

#include "custom_paper.h"
#include "dialog_helpers.h"
#include "ui_host.h"

namespace uitest {

inline std::string SourceString(int id) {
  std::ifstream f(std::string(KOLV_SOURCE_DIR) + "/resources/resources.txt");
  const std::regex line("^string " + std::to_string(id) + " \"(.*)\"$");
  for (std::string l; std::getline(f, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) return m[1].str();
  }
  return "?";
}

// Script lines that replace an edit's text.
inline std::string Set(int id, const std::string& text) {
  std::string line = "key " + std::to_string(id) + " end\ntype " + std::to_string(id) + " ";
  for (int i = 0; i < 40; ++i) line += "\\b";
  return line + text + "\n";
}

// A script that may look at the dialog before acting.
class Inspecting : public kolv::user::Script {
 public:
  using Script::Script;
  std::function<void(HWND)> inspect;
  void RunModal(HWND modal, int templateId, const bool& ended) override {
    if (inspect) inspect(modal);
    Script::RunModal(modal, templateId, ended);
  }
};

class ModalDialogs : public UiHost {
 protected:
  void SetUp() override {
    installPackage_ = install_;
    UiHost::SetUp();
    DllInitialize(nullptr, DLL_PROCESS_ATTACH, nullptr);
#ifdef KOLV_URES6_DLL
    if (!install_) fs::copy_file(KOLV_URES6_DLL, root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM6ZURES.DLL");
#endif
    kolv::user::ClearFaults();
  }
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    kolv::user::ClearFaults();
    DllInitialize(nullptr, DLL_PROCESS_DETACH, nullptr);
    UiHost::TearDown();
  }

  bool install_ = false;  // the whole package by `spool install`, else data printers

  struct Outcome {
    INT_PTR result = 0;
    std::vector<std::string> boxes;
    std::string fault;
  };
  // The dialog on a context of the printer as a sheet makes it; prepare may
  // change the context first, check looks at it after the dialog ended.
  Outcome Run(const std::string& printerName, int templateId, DLGPROC proc, const std::string& lines,
              const std::function<void(SheetContext*)>& prepare = {},
              const std::function<void(SheetContext*)>& check = {}, const std::function<void(HWND)>& inspect = {},
              ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    Outcome o;
    HANDLE p = Open(printerName, access);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return o;
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    auto* c = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
    c->self = c->selfEnd = c;
    c->printer = p;
    c->printerName = name.data();
    c->pDevmode = &c->devmode;
    c->mayChange = 1;
    c->modelDesc = AcquireModelDesc(p);
    SettingsBlock* settings = ReadSettingsBlock(p, c->modelDesc);
    EXPECT_NE(settings, nullptr);
    if (settings != nullptr) std::memcpy(&c->settings, settings, sizeof(SettingsBlock));
    GlobalFree(settings);
    EXPECT_TRUE(DefaultDevmode(&c->devmode.dm, name.c_str(), &c->settings, c->modelDesc, p, TRUE));
    ReadCustomPaperList(p, nullptr, &c->customPapers);
    c->resourceLibrary = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
    EXPECT_NE(c->resourceLibrary, nullptr);
    if (prepare) prepare(c);
    std::istringstream in("dialog " + std::to_string(templateId) + "\n" + lines);
    Inspecting script([&](std::string* l) { return bool(std::getline(in, *l)); }, root_);
    script.inspect = inspect;
    kolv::user::SetPerson(&script);
    o.result = DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(templateId), nullptr, proc,
                               reinterpret_cast<LPARAM>(c));
    kolv::user::SetPerson(nullptr);
    o.boxes = script.boxes;
    if (kolv::user::Faulted()) o.fault = kolv::user::FirstFault();
    kolv::user::ClearFaults();
    if (check) check(c);
    FreeLibrary(c->resourceLibrary);
    FreeCustomPaperList(&c->customPapers);
    ReleaseModelDesc(c->modelDesc);
    free(c);
    return o;
  }
};

}  // namespace uitest
