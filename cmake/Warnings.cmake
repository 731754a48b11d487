# Warnings on, and errors, for our own code only (targets opt in).
add_library(kolv_warnings INTERFACE)
target_compile_options(kolv_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
