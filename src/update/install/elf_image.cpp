/*
 * Decides from leading bytes alone whether a file is an AppImage for a given machine.
 * is_appimage_for checks the length first, and its later reads at fixed offsets depend on that;
 * this_machine supplies the identity chosen at compile time.
 */
#include "update/install/elf_image.hpp"

#include <elf.h>

#include <algorithm>
#include <array>

namespace vantaglide::update {
namespace {

// AppImage type 2: "AI" and the type at offsets 8 to 10, in EI_PAD.
constexpr std::array<std::uint8_t, 3> kAppImageMark{'A', 'I', 0x02};
constexpr std::size_t kMarkOffset = 8;
// Type and machine follow the 16-byte identification in both ELF classes, so one pair of offsets
// serves 32-bit and 64-bit files.
constexpr std::size_t kTypeOffset = 16;
constexpr std::size_t kMachineOffset = 18;

// Builds the value in the file's byte order, whatever the host's: bytes 03 00 give 3 under
// ELFDATA2LSB. The caller ensures that `offset + 1` lies inside `head`.
std::uint16_t half_at(std::span<const std::uint8_t> head, std::size_t offset, std::uint8_t data) {
  const std::uint16_t first = head[offset];
  const std::uint16_t second = head[offset + 1];
  return data == ELFDATA2LSB ? static_cast<std::uint16_t>(first | second << 8)
                             : static_cast<std::uint16_t>(first << 8 | second);
}

}  // namespace

ElfMachine this_machine() {
#if defined(__x86_64__)
  return {ELFCLASS64, ELFDATA2LSB, EM_X86_64};
#elif defined(__aarch64__)
  return {ELFCLASS64, ELFDATA2LSB, EM_AARCH64};
#elif defined(__i386__)
  return {ELFCLASS32, ELFDATA2LSB, EM_386};
#elif defined(__arm__)
  return {ELFCLASS32, ELFDATA2LSB, EM_ARM};
#else
#error "no ELF machine known for this architecture"
#endif
}

bool is_appimage_for(std::span<const std::uint8_t> head, const ElfMachine& machine) {
  // The length needed depends on the class: 64 bytes for a 64-bit header, 52 for a 32-bit one.
  const std::size_t header_size = machine.elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (head.size() < header_size) return false;
  if (!std::equal(head.begin(), head.begin() + SELFMAG, ELFMAG)) return false;
  if (head[EI_CLASS] != machine.elf_class || head[EI_DATA] != machine.data) return false;
  if (head[EI_VERSION] != EV_CURRENT) return false;
  if (!std::equal(kAppImageMark.begin(), kAppImageMark.end(), head.begin() + kMarkOffset)) return false;
  const std::uint16_t type = half_at(head, kTypeOffset, machine.data);
  if (type != ET_EXEC && type != ET_DYN) return false;
  return half_at(head, kMachineOffset, machine.data) == machine.machine;
}

}  // namespace vantaglide::update
