// Each model's command generator exports the eight entry points and its
// module entry, nothing else: read from the library's dynamic symbol table.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::set<std::string> DefinedExports(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file(std::istreambuf_iterator<char>(in), {});
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (std::string(reinterpret_cast<const char*>(header->e_ident), 4) != "\x7f" "ELF" ||
      header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > file.size())
    return names;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_link >= header->e_shnum) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      const Elf64_Sym& sym = symbols[s];
      const int binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(file.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST(CommandExports, OnlyTheEntryPoints) {
  const std::set<std::string> expected = {"CmndEnableExtPDEV", "CmndDisableExtPDEV", "CmndStartDoc",
                                          "CmndEndDoc",        "CmndStartPage",      "CmndEndPage",
                                          "CmndSendBand",      "CmndExtEscape",      "DllMain"};
  for (const char* path : {KOLV_CMND4_DLL, KOLV_CMND6_DLL}) EXPECT_EQ(DefinedExports(path), expected) << path;
}

}  // namespace
