// Port string I/O with the SEV fallback.
#include <Keru/Processor.h>
#include <Library/IoLib.h>

// Out of line: each of the six routines calls it, and an inlined copy of the three CPUID
// probes and the MSR read in every one of them would cost each image half a kilobyte.
[[gnu::noinline]] UINT32 StringIoUnrollRequired() {
  // Under SEV without SEV-ES the hypervisor cannot read the guest's encrypted string buffer,
  // so REP INS/OUTS must become one IN/OUT per element. Evaluated afresh on every call.
  if ((Cpuid(kCpuidVersionInfo).Ecx & kCpuidHypervisorPresent) == 0) {
    return 0;
  }
  if (Cpuid(kCpuidExtendedMax).Eax < kCpuidMemoryEncryption) {
    return 0;
  }
  if ((Cpuid(kCpuidMemoryEncryption).Eax & kCpuidSevSupported) == 0) {
    return 0;
  }
  return (ReadMsr(kMsrSevStatus) & 0x3) == 1 ? 1 : 0;
}

void PortReadString8(UINTN Port, UINTN Count, UINT8 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortReadRepeat8(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Buffer[Index] = PortRead8(static_cast<UINT16>(Port));
  }
}

void PortReadString16(UINTN Port, UINTN Count, UINT16 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortReadRepeat16(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Buffer[Index] = PortRead16(static_cast<UINT16>(Port));
  }
}

void PortReadString32(UINTN Port, UINTN Count, UINT32 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortReadRepeat32(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Buffer[Index] = PortRead32(static_cast<UINT16>(Port));
  }
}

void PortWriteString8(UINTN Port, UINTN Count, const UINT8 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortWriteRepeat8(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    PortWrite8(static_cast<UINT16>(Port), Buffer[Index]);
  }
}

void PortWriteString16(UINTN Port, UINTN Count, const UINT16 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortWriteRepeat16(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    PortWrite16(static_cast<UINT16>(Port), Buffer[Index]);
  }
}

void PortWriteString32(UINTN Port, UINTN Count, const UINT32 *Buffer) {
  if (StringIoUnrollRequired() == 0) {
    PortWriteRepeat32(static_cast<UINT16>(Port), Buffer, Count);
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    PortWrite32(static_cast<UINT16>(Port), Buffer[Index]);
  }
}
