// The test core's machine code: the way from 32-bit protected mode into long mode, the
// interrupt entry stubs, the checked call into an image, the entry probes that record the
// processor state with which a module enters the core, the stack switches, and the SMI
// handler that the core copies to the default SMM entry point.
//
// The core's C++ code follows the System V ABI; every crossing into or out of an image uses
// the Microsoft x64 convention, which the stubs here set up and check.

#define CORE_SIGNATURE 0x45524F43554B4552 /* "REKUCORE": the reset stub looks for it */
#define CORE_STACK_SIZE 0x10000
#define MSR_EFER 0xC0000080
#define EFER_LME (1 << 8)
#define CR0_PE 1
#define CR0_PG 0x80000000
#define CR4_PAE (1 << 5)
#define SELECTOR_CODE64 0x38
#define SELECTOR_DATA 0x18

// Frame information for the debugger goes where the C++ objects put theirs (the link keeps
// no .eh_frame), so that a backtrace runs through CallMsAbi and ends at LongModeEntry.
  .cfi_sections .debug_frame

  .section .text.entry, "ax"
  .code32
  .globl CoreEntry32
CoreEntry32:
  jmp 1f
  .p2align 3
  .quad CORE_SIGNATURE
1:
  cld
  // The emulator zeroes memory at power-on but not at a wake; clear .bss either way.
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movl $(CoreStack + CORE_STACK_SIZE), %esp

  // Identity map of the low 4 GiB: 2 MiB pages, except the first 2 MiB in 4 KiB pages with
  // page 0 absent, so that a null pointer access faults instead of reading the vector table.
  movl $(CorePdpt + 3), CorePml4
  xorl %ecx, %ecx
2:
  movl %ecx, %eax
  shll $12, %eax
  addl $(CorePd + 3), %eax
  movl %eax, CorePdpt(, %ecx, 8)
  incl %ecx
  cmpl $4, %ecx
  jb 2b
  xorl %ecx, %ecx
3:
  movl %ecx, %eax
  shll $21, %eax
  orl $0x83, %eax
  movl %eax, CorePd(, %ecx, 8)
  incl %ecx
  cmpl $2048, %ecx
  jb 3b
  movl $(CorePt0 + 3), CorePd
  movl $1, %ecx
4:
  movl %ecx, %eax
  shll $12, %eax
  orl $3, %eax
  movl %eax, CorePt0(, %ecx, 8)
  incl %ecx
  cmpl $512, %ecx
  jb 4b

  movl %cr4, %eax
  orl $CR4_PAE, %eax
  movl %eax, %cr4
  movl $CorePml4, %eax
  movl %eax, %cr3
  movl $MSR_EFER, %ecx
  rdmsr
  orl $EFER_LME, %eax
  wrmsr
  movl %cr0, %eax
  orl $(CR0_PG | CR0_PE), %eax
  movl %eax, %cr0
  lgdt CoreGdtr
  ljmp $SELECTOR_CODE64, $LongModeEntry

  .code64
LongModeEntry:
  // The outermost frame: nothing called it, so a backtrace stops here.
  .cfi_startproc
  .cfi_undefined %rip
  movw $SELECTOR_DATA, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  leaq (CoreStack + CORE_STACK_SIZE)(%rip), %rsp
  xorl %ebp, %ebp
  call CoreMain
5:
  cli
  hlt
  jmp 5b
  .cfi_endproc

// ---------------------------------------------------------------------------------------
// Interrupt entry. Every stub pushes an error code (a zero where the processor pushes none)
// and the vector, so that CoreInterrupt always sees the same frame.

  .text
  .macro INTERRUPT_STUB vector, has_error_code
  .p2align 4
InterruptStub\vector:
  .if \has_error_code == 0
  pushq $0
  .endif
  pushq $\vector
  jmp InterruptCommon
  .endm

  INTERRUPT_STUB 0, 0
  INTERRUPT_STUB 1, 0
  INTERRUPT_STUB 2, 0
  INTERRUPT_STUB 3, 0
  INTERRUPT_STUB 4, 0
  INTERRUPT_STUB 5, 0
  INTERRUPT_STUB 6, 0
  INTERRUPT_STUB 7, 0
  INTERRUPT_STUB 8, 1
  INTERRUPT_STUB 9, 0
  INTERRUPT_STUB 10, 1
  INTERRUPT_STUB 11, 1
  INTERRUPT_STUB 12, 1
  INTERRUPT_STUB 13, 1
  INTERRUPT_STUB 14, 1
  INTERRUPT_STUB 15, 0
  INTERRUPT_STUB 16, 0
  INTERRUPT_STUB 17, 1
  INTERRUPT_STUB 18, 0
  INTERRUPT_STUB 19, 0
  INTERRUPT_STUB 20, 0
  INTERRUPT_STUB 21, 1
  INTERRUPT_STUB 22, 0
  INTERRUPT_STUB 23, 0
  INTERRUPT_STUB 24, 0
  INTERRUPT_STUB 25, 0
  INTERRUPT_STUB 26, 0
  INTERRUPT_STUB 27, 0
  INTERRUPT_STUB 28, 0
  INTERRUPT_STUB 29, 1
  INTERRUPT_STUB 30, 1
  INTERRUPT_STUB 31, 0
  // The spurious vector.
  INTERRUPT_STUB 255, 0

InterruptCommon:
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rbx
  pushq %rbp
  pushq %rsi
  pushq %rdi
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  cld
  movq %rsp, %rdi
  movq %rsp, %rbx
  andq $-16, %rsp
  call CoreInterrupt
  movq %rbx, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %r11
  popq %r10
  popq %r9
  popq %r8
  popq %rdi
  popq %rsi
  popq %rbp
  popq %rbx
  popq %rdx
  popq %rcx
  popq %rax
  addq $16, %rsp
  iretq

  .section .rodata
  .p2align 3
  .globl InterruptStubTable
InterruptStubTable:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .quad InterruptStub\vector
  .endr
  .globl SpuriousStub
SpuriousStub:
  .quad InterruptStub255

// ---------------------------------------------------------------------------------------
// UINT64 CallMsAbi(const void *Function, UINT64 Arg1, UINT64 Arg2, UINT64 Arg3, UINT64 Arg4,
//                  MsAbiCheck *Check)
//
// Calls Function(Arg1..Arg4) in the Microsoft x64 convention: arguments in RCX, RDX, R8, R9,
// 32 bytes of home area, the stack 16-byte aligned at the call. Before the call the eight
// registers that the convention makes callee-saved (RBX, RBP, RDI, RSI, R12 to R15) receive
// known values; afterwards Check->Clobbered gets one bit per register that the callee did
// not preserve (bit order as listed), and Check->Flags the RFLAGS value at the return (the
// direction flag must be clear). Re-entrant: nothing is kept outside this frame.

  .text
  .globl CallMsAbi
CallMsAbi:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  pushq %rbx
  .cfi_def_cfa_offset 24
  .cfi_offset %rbx, -24
  pushq %r12
  .cfi_def_cfa_offset 32
  .cfi_offset %r12, -32
  pushq %r13
  .cfi_def_cfa_offset 40
  .cfi_offset %r13, -40
  pushq %r14
  .cfi_def_cfa_offset 48
  .cfi_offset %r14, -48
  pushq %r15
  .cfi_def_cfa_offset 56
  .cfi_offset %r15, -56
  movq %rsp, %rax
  .cfi_def_cfa_register %rax
  andq $-16, %rsp
  subq $48, %rsp
  movq %rax, 32(%rsp)          // where our saved registers are
  // RBP and RAX are about to change; the frame is found through the saved stack pointer:
  // CFA = [RSP + 32] + 56 (DW_CFA_def_cfa_expression: DW_OP_breg7 32, DW_OP_deref,
  // DW_OP_plus_uconst 56).
  .cfi_escape 0x0f, 0x05, 0x77, 0x20, 0x06, 0x23, 0x38
  movq %r9, 40(%rsp)           // the check record
  movq %rdi, %r10              // Function
  movq %r8, %r9                // Arg4
  movq %rcx, %r8               // Arg3
  movq %rsi, %rcx              // Arg1; RDX already holds Arg2
  movabsq $0x5AB0B0B0B0B0B001, %rbx
  movabsq $0x5AB0B0B0B0B0B002, %rbp
  movabsq $0x5AB0B0B0B0B0B003, %rdi
  movabsq $0x5AB0B0B0B0B0B004, %rsi
  movabsq $0x5AB0B0B0B0B0B005, %r12
  movabsq $0x5AB0B0B0B0B0B006, %r13
  movabsq $0x5AB0B0B0B0B0B007, %r14
  movabsq $0x5AB0B0B0B0B0B008, %r15
  call *%r10
  xorl %ecx, %ecx
  movabsq $0x5AB0B0B0B0B0B001, %rdx
  cmpq %rdx, %rbx
  setne %cl
  movabsq $0x5AB0B0B0B0B0B002, %rdx
  cmpq %rdx, %rbp
  setne %dl
  shlb $1, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B003, %rdx
  cmpq %rdx, %rdi
  setne %dl
  shlb $2, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B004, %rdx
  cmpq %rdx, %rsi
  setne %dl
  shlb $3, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B005, %rdx
  cmpq %rdx, %r12
  setne %dl
  shlb $4, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B006, %rdx
  cmpq %rdx, %r13
  setne %dl
  shlb $5, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B007, %rdx
  cmpq %rdx, %r14
  setne %dl
  shlb $6, %dl
  orb %dl, %cl
  movabsq $0x5AB0B0B0B0B0B008, %rdx
  cmpq %rdx, %r15
  setne %dl
  shlb $7, %dl
  orb %dl, %cl
  movq 40(%rsp), %rdx
  movq %rcx, 0(%rdx)
  pushfq
  popq %rcx
  movq %rcx, 8(%rdx)
  cld
  movq 32(%rsp), %rsp
  .cfi_def_cfa %rsp, 56
  popq %r15
  .cfi_def_cfa_offset 48
  popq %r14
  .cfi_def_cfa_offset 40
  popq %r13
  .cfi_def_cfa_offset 32
  popq %r12
  .cfi_def_cfa_offset 24
  popq %rbx
  .cfi_def_cfa_offset 16
  popq %rbp
  .cfi_def_cfa_offset 8
  ret
  .cfi_endproc

// ---------------------------------------------------------------------------------------
// Entry probes. A module enters code of the core (the boot script executor, the SMM resume
// routine, the waking vectors) through one of these: the probe records the stack pointer
// as the entry found it, the segment registers, RFLAGS, IDTR, GDTR and CR3 in its
// EntrySnapshot, then jumps to the handler with every argument register untouched.

  .macro ENTRY_PROBE name, handler
  .globl \name
\name:
  leaq \name\()Snapshot(%rip), %rax
  call RecordEntrySnapshot
  jmp \handler
  .globl \name\()Snapshot
  .pushsection .bss
  .p2align 4
\name\()Snapshot:
  .skip 64
  .popsection
  .endm

// RAX: the snapshot. Uses RAX and R11 only (both volatile in the Microsoft convention).
// Layout (EntrySnapshot): Rsp 0, Rflags 8, Cr3 16, Cs 24, Ss 26, Ds 28, Es 30, Fs 32, Gs 34,
// Idtr 36 (10 bytes), Gdtr 46 (10 bytes).
RecordEntrySnapshot:
  leaq 8(%rsp), %r11
  movq %r11, 0(%rax)
  pushfq
  popq %r11
  movq %r11, 8(%rax)
  movq %cr3, %r11
  movq %r11, 16(%rax)
  movw %cs, 24(%rax)
  movw %ss, 26(%rax)
  movw %ds, 28(%rax)
  movw %es, 30(%rax)
  movw %fs, 32(%rax)
  movw %gs, 34(%rax)
  sidt 36(%rax)
  sgdt 46(%rax)
  ret

  ENTRY_PROBE ExecutorEntry, BootScriptExecutorMain
  ENTRY_PROBE SmmResumeEntry, SmmResumeRoutineMain
  ENTRY_PROBE WakingVector32Entry, WakingVector32Main
  ENTRY_PROBE WakingVector64Entry, WakingVector64Main
  ENTRY_PROBE WakeTransferEntry, WakeTransferMain

// ---------------------------------------------------------------------------------------
// [[noreturn]] void SwitchToStack(const void *Entry, UINT64 Context1, UINT64 Context2,
//                                 UINT64 NewStack, UINT16 CodeSelector)
//
// Enters Entry(Context1, Context2) in the Microsoft convention with the stack pointer at
// NewStack - 40 (home area and return address), as a call made from NewStack would. The
// transfer is a far return through CodeSelector, so the entry runs with that selector in CS.
// Should Entry return, it lands in EntryReturned, which reports the fact.

  .globl SwitchToStack
SwitchToStack:
  movq %rcx, %rsp
  subq $32, %rsp
  leaq EntryReturnedTrap(%rip), %rax
  pushq %rax
  movq %rsi, %rcx
  movzwq %r8w, %r8
  pushq %r8
  pushq %rdi
  lretq

EntryReturnedTrap:
  andq $-16, %rsp
  call EntryReturned
6:
  cli
  hlt
  jmp 6b

// ---------------------------------------------------------------------------------------
// Control and segment registers that the core reads or loads for its checks.

  .globl ReadCr0
ReadCr0:
  movq %cr0, %rax
  ret
  .globl ReadCr3
ReadCr3:
  movq %cr3, %rax
  ret
  .globl ReadCr4
ReadCr4:
  movq %cr4, %rax
  ret
  .globl ReadCr2
ReadCr2:
  movq %cr2, %rax
  ret
  .globl ReadCodeSegment
ReadCodeSegment:
  movw %cs, %ax
  ret

// The trap flag (RFLAGS bit 8) of the instruction counter. Set by POPFQ, the first debug
// trap follows the instruction after it, the RET back into the core.
  .globl TrapFlagOn
TrapFlagOn:
  pushfq
  orq $0x100, (%rsp)
  popfq
  ret
  .globl TrapFlagOff
TrapFlagOff:
  pushfq
  andq $~0x100, (%rsp)
  popfq
  ret
// ---------------------------------------------------------------------------------------
// The SMI handler, copied to SMBASE + 0x8000. SMM starts it in real-address-like mode with
// CS based at SMBASE and the data segments flat over 4 GiB (Intel SDM Vol. 3C, 32.5.1). It
// takes a relocation request for the processor's xAPIC ID if the core left one (the SMBASE
// field of the AMD64 save-state map lies at SMBASE + 0xFF00 and is reloaded by RSM, since
// the emulator reports the relocation feature), counts the SMI for that processor, and
// returns with RSM. It uses no stack.

#define SMI_COUNTERS 0x9800
#define SMBASE_REQUESTS 0x9880
#define XAPIC_ID_REGISTER 0xFEE00020

  .section .rodata
  .globl SmiHandlerStart
  .globl SmiHandlerEnd
  .code16
SmiHandlerStart:
  movl $XAPIC_ID_REGISTER, %esi
  movl (%esi), %eax
  shrl $24, %eax
  andl $0x0F, %eax
  movl SMBASE_REQUESTS(, %eax, 4), %ebx
  testl %ebx, %ebx
  jz 1f
  movl %ebx, %cs:0xFF00
  movl $0, SMBASE_REQUESTS(, %eax, 4)
1:
  // Counted last: whoever waits for the count sees the relocation request taken.
  lock incl SMI_COUNTERS(, %eax, 4)
  rsm
SmiHandlerEnd:
  .code64

// ---------------------------------------------------------------------------------------

  .section .data
  .p2align 3
CoreGdt:
  .quad 0                        // 0x00 null
  .quad 0                        // 0x08
  .quad 0x00CF9B000000FFFF       // 0x10 flat 32-bit code
  .quad 0x00CF93000000FFFF       // 0x18 flat data
  .quad 0                        // 0x20
  .quad 0x008F9B000000FFFF       // 0x28 16-bit code
  .quad 0x008F93000000FFFF       // 0x30 16-bit data
  .quad 0x00AF9B000000FFFF       // 0x38 64-bit code
  .quad 0                        // 0x40
CoreGdtEnd:
  .p2align 3
CoreGdtr:
  .word CoreGdtEnd - CoreGdt - 1
  .quad CoreGdt

  .section .bss
  .p2align 12
  .globl CorePml4
CorePml4:
  .skip 4096
CorePdpt:
  .skip 4096
CorePd:
  .skip 4096 * 4
CorePt0:
  .skip 4096
  .globl CoreStack
CoreStack:
  .skip CORE_STACK_SIZE
  .globl CoreStackTop
CoreStackTop:
