// Names for stack frames, worked out on the reporting thread (never inside a section): dladdr
// gives the library and its load address, the library file's own symbol table gives the function.
// A release build of the plug-in keeps its local symbols (.symtab) unless it is stripped, so its
// hidden JUCE functions get names that dladdr alone, which reads only exported symbols, would miss.

#include "RealtimeProbe.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>

namespace orvane::realtime
{
namespace
{
// One function from an ELF symbol table. start is its st_value and size its st_size, both as the
// file gives them. For a shared library these are offsets from the load address, which is the same
// base describeFrame measures its lookup offset from.
struct FunctionSymbol
{
    uintptr_t start, size;
    std::string name;
};

using SymbolTable = std::vector<FunctionSymbol>;

// Gives a pointer to count values of T at offset in the file's bytes, or nullptr when they would
// run past the end. Dividing the bytes left, instead of multiplying count, avoids overflow.
// Example: with 100 bytes, offset 64 and a 24-byte T, there is room for 36 / 24 = 1, so count 2 is
// refused.
template <typename T>
const T* at (const std::vector<char>& bytes, uint64_t offset, uint64_t count = 1)
{
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof (T))
        return nullptr;
    return reinterpret_cast<const T*> (bytes.data() + offset);
}

/** The function symbols of a 64-bit ELF file: .symtab where there is one, .dynsym otherwise. */
SymbolTable readFunctionSymbols (const std::string& path)
{
    // A file that can't be opened reads as no bytes, which fails the header check below and gives
    // an empty table.
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    SymbolTable table;
    const auto* header = at<Elf64_Ehdr> (bytes, 0);
    if (header == nullptr || std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0
        || header->e_ident[EI_CLASS] != ELFCLASS64)
        return table;

    const auto* sections = at<Elf64_Shdr> (bytes, header->e_shoff, header->e_shnum);
    if (sections == nullptr)
        return table;

    // .symtab is searched first. .dynsym is searched only if no function came out of .symtab,
    // because the break below stops after the first section type that yields something.
    for (const auto wanted : {(Elf64_Word)SHT_SYMTAB, (Elf64_Word)SHT_DYNSYM})
    {
        for (int i = 0; i < header->e_shnum; ++i)
        {
            const auto& section = sections[i];
            // sh_link names the section holding this table's strings, so it is checked against the
            // section count before sections[] is indexed with it.
            if (section.sh_type != wanted || section.sh_link >= header->e_shnum)
                continue;

            const auto count = section.sh_size / sizeof (Elf64_Sym);
            const auto* symbols = at<Elf64_Sym> (bytes, section.sh_offset, count);
            const auto& names = sections[section.sh_link];
            if (symbols == nullptr || at<char> (bytes, names.sh_offset, names.sh_size) == nullptr)
                continue;

            for (uint64_t k = 0; k < count; ++k)
            {
                const auto& symbol = symbols[k];
                const auto type = ELF64_ST_TYPE (symbol.st_info);
                // Keeps only functions, including GNU indirect functions, that are defined in this
                // file, have a non-zero address and have a name offset inside the string table.
                if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_value == 0
                    || symbol.st_shndx == SHN_UNDEF || symbol.st_name >= names.sh_size)
                    continue;

                const auto* name = bytes.data() + names.sh_offset + symbol.st_name;
                // strnlen stops at the end of the string table, so a name without a terminator
                // can't read past it.
                const auto length = strnlen (name, names.sh_size - symbol.st_name);
                table.push_back ({(uintptr_t)symbol.st_value, (uintptr_t)symbol.st_size, std::string (name, length)});
            }
        }

        if (!table.empty())
            break;
    }

    // Sorted by start for the binary search in describeFrame; symbols that share an address all
    // stay.
    std::sort (table.begin(), table.end(),
               [] (const FunctionSymbol& a, const FunctionSymbol& b) { return a.start < b.start; });
    return table;
}

// __cxa_demangle returns malloc'd text, which the unique_ptr releases. When demangling fails, as
// it does for a plain C name such as malloc, the name is returned unchanged.
std::string demangled (const std::string& name)
{
    int status = 0;
    std::unique_ptr<char, decltype (&std::free)> text (abi::__cxa_demangle (name.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
    return status == 0 && text != nullptr ? std::string (text.get()) : name;
}

std::string hex (uintptr_t value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "0x%lx", (unsigned long)value);
    return text;
}

// Cuts text longer than limit to limit - 3 characters plus "...". Example: 160 characters with
// limit 150 become 147 plus "...", 150 in all.
std::string shortened (std::string text, size_t limit)
{
    if (text.size() > limit)
        text = text.substr (0, limit - 3) + "...";
    return text;
}
} // namespace

// Gives "function + 0xN (file)", or "file + 0xN" when no symbol covers the address, or the bare
// address when dladdr1 can't place it. The map caches one table per library path; each table is
// read once under the mutex and kept for the life of the process. The lock is released before
// demangling.
std::string describeFrame (uintptr_t address)
{
    static std::mutex lock;
    static std::map<std::string, SymbolTable> tables;

    // A return address points after its call: look up the byte before it, which is in the call.
    const auto lookup = address - 1;

    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP returns the object's link_map, whose l_addr is the load address that the
    // symbol values are measured from.
    if (dladdr1 ((void*)lookup, &info, (void**)&map, RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return hex (address);

    // The path may be empty for the main program; its table is then read from /proc/self/exe and
    // still cached under the empty path.
    const std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
    const auto slash = path.find_last_of ('/');
    const auto fileName = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto offset = lookup - (uintptr_t)map->l_addr;

    std::string function;
    uintptr_t functionStart = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto found = tables.find (path);
        if (found == tables.end())
            found = tables.emplace (path, readFunctionSymbols (path.empty() ? "/proc/self/exe" : path)).first;

        const auto& table = found->second;
        // upper_bound finds the first symbol starting after offset, so the one before it is the
        // last symbol that starts at or before offset.
        auto next = std::upper_bound (table.begin(), table.end(), offset,
                                      [] (uintptr_t value, const FunctionSymbol& s) { return value < s.start; });
        if (next != table.begin())
        {
            const auto& candidate = *std::prev (next);
            // A symbol of size 0 is treated as one byte long. Example: start 0x1000 with size 0x40
            // covers offsets 0x1000 to 0x103f, so 0x1040 is not in it.
            if (offset < candidate.start + std::max<uintptr_t> (candidate.size, 1))
            {
                function = candidate.name;
                functionStart = candidate.start;
            }
        }
    }

    // Falls back to the nearest exported symbol dladdr found, converted to an offset from the same
    // base.
    if (function.empty() && info.dli_sname != nullptr)
    {
        function = info.dli_sname;
        functionStart = (uintptr_t)info.dli_saddr - (uintptr_t)map->l_addr;
    }

    // Adding the 1 back reports the return address itself rather than the byte that was looked up.
    if (function.empty())
        return fileName + " + " + hex (offset + 1);

    // Example: a function at offset 0x1000 with a return address at offset 0x1025 gives a lookup
    // offset of 0x1024, printed as "+ 0x25".
    return shortened (demangled (function), 150) + " + " + hex (offset + 1 - functionStart) + " (" + fileName + ")";
}
} // namespace orvane::realtime
