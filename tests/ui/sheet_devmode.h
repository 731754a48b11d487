// The DEVMODE a document sheet test starts from.
#pragma once

#include <winddiui.h>
#include <winspool.h>
#include <winuser.h>

#include <gtest/gtest.h>
#include <kuser.h>

#include <string>
#include <vector>

namespace uitest {

// The printer's own DEVMODE, as an application gets it.
inline std::vector<BYTE> Initial(HANDLE printer, std::u16string& name) {
  std::vector<BYTE> dm(2828, 0);
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                DM_OUT_BUFFER),
            IDOK);
  return dm;
}

// The document sheet over IN, prompted, with PERSON at the keyboard: the
// sheet's answer, the DEVMODE it hands out in OUT; a fault of the person's
// run fails the test.
inline LONG PromptedSheet(HANDLE printer, std::u16string& name, std::vector<BYTE>& in, std::vector<BYTE>& out,
                          kolv::user::Script& person) {
  kolv::user::SetPerson(&person);
  kolv::user::ClearFaults();
  const LONG r = DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                                     reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  kolv::user::SetPerson(nullptr);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  return r;
}

}  // namespace uitest
