/*
 * Follows an ELF file from its header to the program headers, the dynamic entries and the string
 * table, each read placed by what the one before gave. The file is only read, not loaded, so none
 * of its code runs. A failed read or check ends the walk with nothing, while an empty list means
 * that the file was read and names no needs.
 */
#include "library_needs.h"

#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

#include "utils/system.h"

namespace starter {

namespace {

// Bounds on what is read, far above any real library's.
constexpr std::uint16_t max_program_headers = 256;
constexpr std::uint64_t max_dynamic_size = std::uint64_t{64} * 1024;
constexpr std::uint64_t max_string_table_size = std::uint64_t{1024} * 1024;

// Memory for all the records is taken before the read, so callers bound a count that comes from
// the file first.
template <typename Record>
bool read_records(int fd, std::uint64_t offset, std::size_t count, std::vector<Record>& records) {
  records.resize(count);
  return read_exact_at(fd, records.data(), count * sizeof(Record), static_cast<off_t>(offset)).has_value();
}

}  // namespace

std::optional<std::vector<std::string>> needed_libraries(const char* library_path) {
  const UniqueFd file(retry_on_eintr([&] { return ::open(library_path, O_RDONLY | O_CLOEXEC); }));
  if (!file) return std::nullopt;
  const int fd = file.get();

  std::vector<Elf64_Ehdr> header;
  if (!read_records(fd, 0, 1, header)) return std::nullopt;
  const Elf64_Ehdr& elf = header[0];
  if (std::string_view(reinterpret_cast<const char*>(elf.e_ident), SELFMAG) != ELFMAG ||
      elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum > max_program_headers)
    return std::nullopt;

  std::vector<Elf64_Phdr> segments;
  if (!read_records(fd, elf.e_phoff, elf.e_phnum, segments)) return std::nullopt;
  const Elf64_Phdr* dynamic_segment = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC) dynamic_segment = &segment;
  if (!dynamic_segment || dynamic_segment->p_filesz > max_dynamic_size) return std::nullopt;

  std::vector<Elf64_Dyn> entries;
  // The division drops a cut-off last entry: 40 bytes give two entries of 16.
  if (!read_records(fd, dynamic_segment->p_offset, dynamic_segment->p_filesz / sizeof(Elf64_Dyn), entries))
    return std::nullopt;
  // Kept as offsets until the loop ends, since the string table's entry may come after the names
  // that point into it.
  std::vector<std::uint64_t> needed;  // offsets into the string table
  std::uint64_t table_address = 0, table_size = 0;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) table_address = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) table_size = entry.d_un.d_val;
  }
  if (table_size == 0 || table_size > max_string_table_size) return std::nullopt;

  // The table is named by its address once loaded; the loaded segment
  // that holds it gives its place in the file.
  std::uint64_t table_offset = 0;
  bool placed = false;
  // The address is compared first, so that the unsigned subtractions after it cannot wrap.
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_LOAD && table_address >= segment.p_vaddr &&
        table_address - segment.p_vaddr < segment.p_filesz &&
        table_size <= segment.p_filesz - (table_address - segment.p_vaddr)) {
      // With p_vaddr 0x1000, p_offset 0x400 and a table at 0x1200, this gives 0x600.
      table_offset = table_address - segment.p_vaddr + segment.p_offset;
      placed = true;
    }
  if (!placed) return std::nullopt;

  std::vector<char> table;
  if (!read_records(fd, table_offset, table_size, table)) return std::nullopt;
  std::vector<std::string> names;
  for (const std::uint64_t name : needed) {
    if (name >= table.size()) return std::nullopt;
    // A name without a terminator ends with the table, as find then gives npos.
    const std::string_view rest(table.data() + name, table.size() - name);
    names.emplace_back(rest.substr(0, rest.find('\0')));
  }
  return names;
}

}  // namespace starter
