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
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
