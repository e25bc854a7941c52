// The GDT of the resume: flat 32-bit code and data, flat 16-bit code and data and flat
// 64-bit code, all ring 0 with the accessed bit preset (so loading a selector never writes
// the table). Writable module data, as descriptor tables are for the processor.
#include "S3Resume.h"

#include <Keru/Processor.h>
#include <Library/BaseLib.h>

constinit UINT64 ResumeGdt[kResumeGdtEntries] = {
    0x0000000000000000,  // 0x00 null descriptor
    0x0000000000000000,  // 0x08
    0x00CF9B000000FFFF,  // 0x10 code, 4 GiB, 32-bit, execute/read
    0x00CF93000000FFFF,  // 0x18 data, 4 GiB, 32-bit, read/write
    0x0000000000000000,  // 0x20
    0x008F9B000000FFFF,  // 0x28 code, 4 GiB, 16-bit, execute/read
    0x008F93000000FFFF,  // 0x30 data, 4 GiB, 16-bit, read/write
    0x00AF9B000000FFFF,  // 0x38 code, 4 GiB, 64-bit (L = 1), execute/read
    0x0000000000000000,  // 0x40
};

constinit ResumeGdtRegister ResumeGdtr = {sizeof(ResumeGdt) - 1, ResumeGdt};
static_assert(sizeof(ResumeGdt) - 1 == 0x47);

void LoadResumeGdt() {
  // No interrupt may arrive between the new GDT and the data selectors that index it.
  BOOLEAN InterruptState = SuspendInterrupts();
  LoadGdtRegister(reinterpret_cast<const GdtRecord *>(&ResumeGdtr));
  ReloadDataSelectors(kResumeDataSelector);
  RestoreInterrupts(InterruptState);
}
