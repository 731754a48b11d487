// The DEVMODE a document sheet test starts from.
#pragma once

#include <winddiui.h>
#include <winspool.h>
#include <winuser.h>

#include <gtest/gtest.h>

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

}  // namespace uitest
