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

// ---------------------------------------------------------------------------------------
// The 16-bit wake transfer (ACPI's FirmwareWakingVector: real mode, CS = vector >> 4,
// IP = vector & 0xF):
//
//   [[noreturn]] void EnterRealModeVector(UINT64 Vector, UINT64 TransferPage)
//
// From long mode through compatibility mode (paging and long mode off, Intel SDM Vol. 3A,
// 9.8.5.4) into 16-bit protected mode, running the copy of RealModeTail that the caller put
// at TransferPage (below 64 KiB, so that a 16-bit code segment based at 0 reaches it); there
// protection goes off, the segments become real-mode segments at 0, A20 is switched on at
// port 0x92, the real-mode interrupt vector table is loaded, and a far jump through the
// pointer at TransferPage + 0x200 enters the vector. Interrupts stay off throughout.

#define TRANSFER_CODE32 0x08
#define TRANSFER_CODE16 0x10
#define TRANSFER_DATA16 0x18
#define FAR_POINTER 0x200
#define REAL_IDTR 0x208
#define MSR_EFER 0xC0000080

  .text
  .code64
  .globl EnterRealModeVector
EnterRealModeVector:
  cli
  movl %edi, %eax
  andl $0xF, %eax
  movw %ax, FAR_POINTER(%rsi)
  movl %edi, %eax
  shrl $4, %eax
  movw %ax, FAR_POINTER + 2(%rsi)
  movw $0x3FF, REAL_IDTR(%rsi)
  movl $0, REAL_IDTR + 2(%rsi)
  movq %rsi, %rbx
  lgdt TransferGdtr(%rip)
  pushq $TRANSFER_CODE32
  leaq 1f(%rip), %rax
  pushq %rax
  lretq
  .code32
1:
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $MSR_EFER, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  movl %cr4, %eax
  andl $0xFFFFFFDF, %eax
  movl %eax, %cr4
  xorl %eax, %eax
  movl %eax, %cr3
  pushl $TRANSFER_CODE16
  pushl %ebx
  lret

// Copied to the transfer page and run there; refers to its data by absolute address.
  .code16
  .globl RealModeTailStart
  .globl RealModeTailEnd
RealModeTailStart:
  movw $TRANSFER_DATA16, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movl %cr0, %eax
  andl $0xFFFFFFFE, %eax
  movl %eax, %cr0
  xorw %ax, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  xorl %esp, %esp
  inb $0x92, %al
  orb $0x02, %al
  andb $0xFE, %al
  outb %al, $0x92
  lidt (0x8000 + REAL_IDTR)
  ljmp *(0x8000 + FAR_POINTER)
RealModeTailEnd:
  .code64

  .section .rodata
  .p2align 3
TransferGdt:
  .quad 0
  .quad 0x00CF9B000000FFFF  // 0x08 flat 32-bit code
  .quad 0x00009B000000FFFF  // 0x10 16-bit code, base 0, 64 KiB
  .quad 0x000093000000FFFF  // 0x18 16-bit data, base 0, 64 KiB
TransferGdtEnd:
  .p2align 3
TransferGdtr:
  .word TransferGdtEnd - TransferGdt - 1
  .quad TransferGdt
