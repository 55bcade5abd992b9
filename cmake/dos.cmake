# Builds RECURRA.COM for MS-DOS with the build machine's own g++ in its 16-bit mode:
# -m16 gives 32-bit code that the assembler prefixes to run in real mode on a 386 or
# later. Freestanding, with no C library and no libgcc (whose 32-bit code cannot run
# in real mode): host/libc_dos.cpp supplies what the compiler calls. GNU ld lays
# the objects out with cmake/dos.ld into a flat image in the tiny model (code, data
# and stack in one 64 KiB segment, entered at 100h). g++-multilib supplies the
# headers that -m16 includes.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

# Read by the project's lists: the DOS host and start-up in place of the others, no
# tests and no benchmark.
set(RECURRA_DOS ON)

set(CMAKE_CXX_COMPILER g++)

# The run-time library that a test link would need does not exist here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Real mode needs no 16-byte stack alignment; dropping it saves code. Each function
# and object in its own section lets the link drop whatever nothing calls.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-threadsafe-statics -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections")

# The release build is optimised for speed, and across its files as one whole, so that
# the search and the copying make their INT 21h call per record from one loop, with no
# calls into the calendar file's and the host's code around it; and with no padding to
# align code, which costs bytes of the 14 KiB and, where it is run through, instructions.
# The flags shadow the cache's, so that a build folder configured before keeps no
# other optimisation (and CMake adds none of its own, as it would to _INIT flags).
set(CMAKE_CXX_FLAGS_RELEASE
    "-O2 -flto -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1 -DNDEBUG")

# ld, through the compiler driver only so that it runs the link-time optimisation, with
# no start-up file or library of the build machine (-nostdlib) and no position-
# independent output (-static). It links an ELF file (the one format in which it can
# drop unused sections), RECURRA.COM.elf, with the map RECURRA.COM.map beside it;
# objcopy takes the flat image out of it.
set(RECURRA_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/dos.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
    "g++ <FLAGS> -nostdlib -static -Wl,-m,elf_i386,--build-id=none,--gc-sections \
-Wl,--no-warn-rwx-segments,-T,${RECURRA_DOS_LINKER_SCRIPT},-Map=<TARGET>.map <LINK_FLAGS> \
<OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>"
    "objcopy -O binary <TARGET>.elf <TARGET>")
