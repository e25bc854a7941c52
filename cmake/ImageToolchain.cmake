# The freestanding contract of the firmware images, written down once.
#
# Four PE32+ images for the x86-64 UEFI environment: Microsoft x64 calling convention,
# subsystem EFI boot service driver, sections .text, .data and .reloc only, 64-byte section
# and file alignment, no standard library and no C runtime.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KERU_IMAGES ON CACHE BOOL "Build the firmware images" FORCE)

set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_LINKER lld-link-14)
# The UEFI ABI is the Windows x64 ABI; the COFF objects are linked into PE32+ by lld-link.
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows-msvc)
set(CMAKE_ASM_COMPILER_TARGET x86_64-unknown-windows-msvc)
# Nothing can run here, so the compiler checks must not try to link a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Every image gets a debug twin beside it (debug/NAME.efi): the same objects linked a second
# time with their DWARF and a symbol table, for gdb. Off, no twin is linked and the objects
# carry CodeView instead, for a PDB-based debugger. Either way the released image is the same.
set(KERU_DEBUG_TWINS ON CACHE BOOL "Link a debug twin with DWARF beside every image")

# Whole-image link-time optimisation: the objects are LLVM bitcode and lld-link compiles each
# image as one module, so that the base library's small operations inline into the modules
# and whatever an image does not reach is gone before code is generated. The size attributes
# of -Os travel in the bitcode with every function (lld-link's /opt:lldlto= sets the pass
# level only). Full LTO, not ThinLTO: measured, ThinLTO leaves every image 512 to 900 bytes
# larger. Added as a compile option by cmake/Keru.cmake: in the cached compiler flags it
# would make the compiler checks produce bitcode, which CMake cannot identify.
set(KERU_IMAGE_LTO_FLAGS -flto)

# Debug information for the debug twins; the released image carries none, because its link
# has no /DEBUG and so drops every debug section. cmake/Keru.cmake adds it as a compile option
# (not to the cached compiler flags), so that switching KERU_DEBUG_TWINS acts on a build tree.
# Assembly sources get line information for the twins only.
if(KERU_DEBUG_TWINS)
  set(KERU_IMAGE_DEBUG_FLAGS -gdwarf-4)
  set(KERU_IMAGE_ASM_DEBUG_FLAGS -gdwarf-4)
else()
  set(KERU_IMAGE_DEBUG_FLAGS -gcodeview)
  set(KERU_IMAGE_ASM_DEBUG_FLAGS)
endif()

set(KERU_IMAGE_FLAGS
  # Smallest code: the PEI images run from scarce early memory.
  -Os
  # No hosted environment: no library headers, no builtin assumptions about main or libc.
  -ffreestanding -nostdinc
  # Firmware has no unwinder and no type information at run time.
  -fno-exceptions -fno-rtti
  # Function-local statics must not need the thread-safe guard runtime.
  -fno-threadsafe-statics
  # Parse templates like any other compiler, and do not accept MSVC's dialect.
  -fno-delayed-template-parsing -fno-ms-compatibility -fno-ms-extensions
  # No __chkstk calls: there is no runtime to provide them, and stacks are fixed.
  -mno-stack-arg-probe
  # Keep the compiler out of SSE/x87 registers: firmware does not save them, and any
  # floating point would need _fltused.
  -mgeneral-regs-only
  # Interrupt handlers may run on our stack below the stack pointer.
  -mno-red-zone
  # One section per function and object, so the linker drops what an image does not use.
  -ffunction-sections -fdata-sections
  # A dynamic initialiser would land in a .CRT section that nobody runs.
  -Wglobal-constructors -Wexit-time-destructors -Werror=global-constructors
  -Werror=exit-time-destructors)
string(REPLACE ";" " " KERU_IMAGE_FLAGS_STRING "${KERU_IMAGE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KERU_IMAGE_FLAGS_STRING}")
set(CMAKE_ASM_FLAGS_INIT "-ffreestanding -nostdinc")

set(KERU_IMAGE_LINK_FLAGS
  /NOLOGO
  # No C runtime, no import libraries: everything an image calls is inside it.
  /NODEFAULTLIB
  # Allows the 64-byte alignment below without lld's warning.
  /DRIVER
  /SUBSYSTEM:EFI_BOOT_SERVICE_DRIVER
  /ALIGN:64 /FILEALIGN:64
  # Read-only data and unwind tables live in .text, so the image has exactly .text, .data
  # and .reloc (.bss is merged into .data by default).
  /MERGE:.rdata=.text /MERGE:.pdata=.text /MERGE:.bss=.data
  # Relocatable at any load address.
  /DYNAMICBASE /FIXED:NO
  # Drop unreferenced code; never fold identical functions, because callback addresses are
  # identities (handler registration compares them).
  /OPT:REF /OPT:NOICF
  # Reproducible output.
  /Brepro
  # Keep the image-base anchor of the base library: every image then has a .reloc section.
  /INCLUDE:KeruImageBase)
string(REPLACE ";" " " KERU_IMAGE_LINK_FLAGS_STRING "${KERU_IMAGE_LINK_FLAGS}")

# What the debug twin's link adds to the image's: keep the DWARF sections and write a COFF
# symbol table. lld then also adds section headers and a CodeView record, so the twin's
# sections start at other addresses than the image's, with the same contents at the same
# offsets inside them; the debugger places each twin section where the image's went.
set(KERU_TWIN_LINK_FLAGS
  /DEBUG:DWARF)
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> ${KERU_IMAGE_LINK_FLAGS_STRING} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /OUT:<TARGET>")
