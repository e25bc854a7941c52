// The processor-mode operations on real x86-64 hardware.
#include <Keru/Processor.h>

UINT16 ReadCodeSelector() {
  UINT16 Selector;
  __asm__ __volatile__("movw %%cs, %0" : "=r"(Selector));
  return Selector;
}

void ReloadDataSelectors(UINT16 Selector) {
  __asm__ __volatile__(
      "movw %0, %%ds\n\t"
      "movw %0, %%es\n\t"
      "movw %0, %%fs\n\t"
      "movw %0, %%gs\n\t"
      "movw %0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}

void WriteCr3(UINT64 Value) {
  __asm__ __volatile__("movq %0, %%cr3" : : "r"(Value) : "memory");
}

// Microsoft x64: RCX EntryPoint, RDX Context1, R8 Context2, R9 NewStack. RBX keeps the old
// stack pointer across the call, so a returning entry comes back here and on to the caller.
__attribute__((naked)) void SwitchStackJump(SWITCH_STACK_ENTRY_POINT, void *, void *, void *) {
  __asm__ __volatile__(
      "pushq %rbx\n\t"
      "movq %rsp, %rbx\n\t"
      "movq %rcx, %rax\n\t"
      "movq %rdx, %rcx\n\t"
      "movq %r8, %rdx\n\t"
      "leaq -32(%r9), %rsp\n\t"
      "callq *%rax\n\t"
      "movq %rbx, %rsp\n\t"
      "popq %rbx\n\t"
      "retq");
}

// Microsoft x64: CX CodeSelector, RDX EntryPoint, R8 Context1, R9 Context2, NewStack in the
// fifth argument slot at RSP + 40. A far return (LRETQ) loads CS:RIP from a frame built on
// the new stack; below it lies the routine's return slot, which points at a PAUSE loop.
__attribute__((naked)) void EnablePaging64Jump(UINT16, UINT64, UINT64, UINT64, UINT64) {
  __asm__ __volatile__(
      "movq 40(%rsp), %rax\n\t"
      "leaq -56(%rax), %rsp\n\t"
      "movzwl %cx, %ecx\n\t"
      "movq %rdx, 0(%rsp)\n\t"
      "movq %rcx, 8(%rsp)\n\t"
      "leaq 1f(%rip), %rax\n\t"
      "movq %rax, 16(%rsp)\n\t"
      "movq %r8, %rcx\n\t"
      "movq %r9, %rdx\n\t"
      "lretq\n"
      "1:\n\t"
      "pause\n\t"
      "jmp 1b");
}
