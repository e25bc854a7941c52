/* The test core: one flat image at 1 MiB, identity-mapped, entered by the reset stub in
   32-bit protected mode at its first byte. */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(CoreEntry32)

SECTIONS
{
  . = 0x100000;
  __core_start = .;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(4096);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
  }
  . = ALIGN(4096);
  __bss_end = .;
  __core_end = .;
  /* Machine/MemoryRegions.h: the memory maps type the core's region up to here. */
  ASSERT(__core_end <= 0x500000, "the test core outgrew its region (kCoreLimit)")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
