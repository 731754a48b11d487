#include <cstdio>

int main() {
  std::fputs("Quaver: the command test dialog is not available yet\n", stderr);
  return 1;
}
