// Whether bytes can become this machine's AppImage: an ELF executable for
// its architecture carrying the AppImage type 2 mark ("AI" and 2 in the
// padding of the ELF identification). Pure logic.
#pragma once

#include <cstdint>
#include <span>

namespace vantaglide::update {

// The ELF identity of a machine's executables.
struct ElfMachine {
  std::uint8_t elf_class;  // ELFCLASS32 / ELFCLASS64
  std::uint8_t data;       // ELFDATA2LSB / ELFDATA2MSB
  std::uint16_t machine;   // e_machine, e.g. EM_X86_64
};

// The machine this program was built for.
ElfMachine this_machine();

// Enough leading bytes to decide: a 64-bit ELF header.
inline constexpr std::size_t kElfHeadSize = 64;

// `head` is the file's first bytes (at least kElfHeadSize when the file is
// that long): the ELF magic, the machine's class, byte order and
// architecture, an executable or position-independent executable type, and
// the AppImage type 2 mark.
bool is_appimage_for(std::span<const std::uint8_t> head, const ElfMachine& machine);

}  // namespace vantaglide::update
