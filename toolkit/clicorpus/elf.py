"""What the tools read of a built program's ELF file, through pyelftools.

    program = elf.read(path)
    program.sections     [{"name", "type", "flags", "offset", "size"}], in file order
    program.data         the file's bytes
    program.imports      the functions it calls from shared libraries, sorted
    program.comment      the compilers' notes (.comment), "; "-joined, or None
"""
import io
import re

from elftools.elf.elffile import ELFFile

SHF_ALLOC, SHF_EXECINSTR = 0x2, 0x4

# Undefined dynamic symbols that are not calls of the program into the C
# library: start-up and tool hooks, and sanitizer runtimes' entry points.
NOT_IMPORTS = re.compile(r"^(_ITM_|__gmon_start__$|__cxa_finalize$|__libc_start_main$|"
                         r"__(asan|ubsan|msan|lsan|tsan|hwasan|sanitizer|sancov|llvm_profile|gcov)_)")


class NotElf(Exception):
    """The file is no well-formed ELF file; the message says why."""


class Program:
    def __init__(self, data, sections, imports, comment):
        self.data, self.sections, self.imports, self.comment = data, sections, imports, comment


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        raise NotElf(f"{path}: not an ELF file")
    try:
        elf = ELFFile(io.BytesIO(data))
        sections, imports, comment = [], set(), None
        for s in elf.iter_sections():
            if s["sh_type"] == "SHT_NULL":
                continue
            sections.append({"name": s.name, "type": s["sh_type"], "flags": s["sh_flags"],
                             "offset": s["sh_offset"], "size": s["sh_size"]})
            if s["sh_type"] == "SHT_DYNSYM":
                for sym in s.iter_symbols():
                    if sym["st_shndx"] == "SHN_UNDEF" and sym["st_info"]["type"] in ("STT_NOTYPE", "STT_FUNC") \
                            and sym.name and not NOT_IMPORTS.match(sym.name):
                        imports.add(sym.name)
            elif s.name == ".comment":
                parts = s.data().split(b"\0")
                comment = "; ".join(sorted({p.decode(errors="replace") for p in parts if p}))
    except Exception as e:  # pyelftools raises many kinds on a damaged file
        raise NotElf(f"{path}: not a well-formed ELF file ({type(e).__name__}: {e})")
    return Program(data, sections, sorted(imports), comment)
