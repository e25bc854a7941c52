// The machine's first code: a 64 KiB ROM that the emulator maps just below 4 GiB (-bios).
//
// The bootstrap processor leaves real mode for flat 32-bit protected mode and jumps to the
// test core, which the emulator has placed at its fixed entry address before the reset
// (-device loader). Other processors park in a halt loop: they only ever run again for an
// SMI, whose RSM brings them back here.
//
// The ROM is linked at offset 0, so every label is its offset in the ROM and also its offset
// from the code segment base 0xFFFF0000 that the processor starts with.

#define ROM_BASE 0xFFFF0000
#define CORE_ENTRY 0x00100000
#define CORE_SIGNATURE_OFFSET 8
#define CORE_SIGNATURE 0x45524F43554B4552 /* "REKUCORE" read as one quadword */
#define MANIFEST 0x00009000
#define MANIFEST_SIGNATURE 0x5552454B      /* "KERU" */
#define SERIAL_DATA 0x3F8
#define SERIAL_LINE_STATUS 0x3FD
#define EXIT_PORT 0xF4
#define EXIT_FAILURE 1
#define IA32_APIC_BASE 0x1B
#define APIC_BASE_BSP (1 << 8)

  .section .text, "ax"

  .code16
  .org 0xF000
ResetEntry16:
  cli
  cld
  // IA32_APIC_BASE bit 8 is set on the bootstrap processor only (Intel SDM Vol. 3A, 10.4.4).
  movl $IA32_APIC_BASE, %ecx
  rdmsr
  testl $APIC_BASE_BSP, %eax
  jz ParkProcessor
  lgdtl %cs:StubGdtr
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $0x10, $(ROM_BASE + ProtectedEntry32)

ParkProcessor:
  cli
1:
  hlt
  jmp 1b

  .code32
ProtectedEntry32:
  movw $0x18, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  // The harness writes the boot manifest and the core before the reset; without them there
  // is nothing to run, which is worth one clear line instead of a silent hang.
  cmpl $MANIFEST_SIGNATURE, MANIFEST
  jne NoCore
  movl $(CORE_ENTRY + CORE_SIGNATURE_OFFSET), %eax
  cmpl $(CORE_SIGNATURE & 0xFFFFFFFF), (%eax)
  jne NoCore
  cmpl $(CORE_SIGNATURE >> 32), 4(%eax)
  jne NoCore
  movl $CORE_ENTRY, %eax
  jmp *%eax

NoCore:
  movl $(ROM_BASE + NoCoreMessage), %esi
2:
  movb (%esi), %bl
  testb %bl, %bl
  jz 4f
3:
  movw $SERIAL_LINE_STATUS, %dx
  inb %dx, %al
  testb $0x20, %al
  jz 3b
  movw $SERIAL_DATA, %dx
  movb %bl, %al
  outb %al, %dx
  incl %esi
  jmp 2b
4:
  movw $EXIT_PORT, %dx
  movl $EXIT_FAILURE, %eax
  outl %eax, %dx
5:
  hlt
  jmp 5b

NoCoreMessage:
  .asciz "keru reset stub: no boot manifest or test core in memory\r\n"

  // Flat segments at the selectors the test core uses as well: 0x10 32-bit code, 0x18 data.
  .p2align 3
StubGdt:
  .quad 0
  .quad 0
  .quad 0x00CF9B000000FFFF
  .quad 0x00CF93000000FFFF
StubGdtEnd:
StubGdtr:
  .word StubGdtEnd - StubGdt - 1
  .long ROM_BASE + StubGdt

  // Reset vector: 0xFFFFFFF0, 16 bytes below the top of the ROM.
  .code16
  .org 0xFFF0
  jmp ResetEntry16
  .org 0x10000
