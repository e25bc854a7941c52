// The last instructions of the core before a Linux kernel: its boot GDT (flat 64-bit code
// at __BOOT_CS 0x10, flat data at __BOOT_DS 0x18, as the 64-bit boot protocol asks), the
// segment registers reloaded, interrupts off, RSI = the zero page, and a jump to the entry.
//
//   [[noreturn]] void EnterLinux64(UINT64 Entry, UINT64 ZeroPage)

#define BOOT_CS 0x10
#define BOOT_DS 0x18

  .text
  .code64
  .globl EnterLinux64
EnterLinux64:
  cli
  lgdt LinuxGdtr(%rip)
  movl $BOOT_DS, %eax
  movl %eax, %ds
  movl %eax, %es
  movl %eax, %ss
  movl %eax, %fs
  movl %eax, %gs
  pushq $BOOT_CS
  leaq 1f(%rip), %rax
  pushq %rax
  lretq
1:
  xorl %ebp, %ebp
  xorl %ebx, %ebx
  jmp *%rdi

  .section .rodata
  .p2align 3
LinuxGdt:
  .quad 0
  .quad 0
  .quad 0x00AF9B000000FFFF  // 0x10 flat 64-bit code
  .quad 0x00CF93000000FFFF  // 0x18 flat data
LinuxGdtEnd:
  .p2align 3
LinuxGdtr:
  .word LinuxGdtEnd - LinuxGdt - 1
  .quad LinuxGdt
