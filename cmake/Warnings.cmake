# Warnings on, and errors, for our own code only (targets opt in).
add_library(kolv_warnings INTERFACE)
target_compile_options(kolv_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
  # GetProcAddress answers a FARPROC that callers cast to the real type.
  -Wno-cast-function-type
  # GCC 12 reports std::string concatenation as overlapping memcpy at -O3
  # (a known false positive of its -Wrestrict).
  -Wno-restrict)
# With the sanitizers' instrumentation (-Og), GCC 12 reports the standard
# library's own std::function and std::regex members as maybe uninitialised.
if(KOLV_SANITIZE OR KOLV_TSAN)
  target_compile_options(kolv_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
