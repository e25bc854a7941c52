#include "Acpi/AcpiTables.h"

#include "Acpi/Chipset.h"
#include "Acpi/Dsdt.h"
#include "Machine/Memory.h"

namespace keru::platform {
namespace {

#pragma pack(push, 1)
struct Rsdp {
  char Signature[8];
  UINT8 Checksum;
  char OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(sizeof(Rsdp) == 36);

struct TableHeader {
  char Signature[4];
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  char OemId[6];
  char OemTableId[8];
  UINT32 OemRevision;
  char CreatorId[4];
  UINT32 CreatorRevision;
};
static_assert(sizeof(TableHeader) == 36);

// Generic address structure: a register in an address space.
struct GenericAddress {
  UINT8 SpaceId;  // 1: system I/O
  UINT8 BitWidth;
  UINT8 BitOffset;
  UINT8 AccessSize;  // 1: byte access
  UINT64 Address;
};
static_assert(sizeof(GenericAddress) == 12);

// FADT of ACPI 2.0 (revision 3), up to X_GPE1_BLK. Only the 32-bit block fields are filled:
// with the extended ones 0, the operating system takes those.
struct Fadt {
  TableHeader Header;
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 Reserved0;
  UINT8 PreferredPmProfile;
  UINT16 SciInt;
  UINT32 SmiCmd;
  UINT8 AcpiEnable;
  UINT8 AcpiDisable;
  UINT8 S4BiosReq;
  UINT8 PstateCnt;
  UINT32 Pm1aEvtBlk;
  UINT32 Pm1bEvtBlk;
  UINT32 Pm1aCntBlk;
  UINT32 Pm1bCntBlk;
  UINT32 Pm2CntBlk;
  UINT32 PmTmrBlk;
  UINT32 Gpe0Blk;
  UINT32 Gpe1Blk;
  UINT8 Pm1EvtLen;
  UINT8 Pm1CntLen;
  UINT8 Pm2CntLen;
  UINT8 PmTmrLen;
  UINT8 Gpe0BlkLen;
  UINT8 Gpe1BlkLen;
  UINT8 Gpe1Base;
  UINT8 CstCnt;
  UINT16 PLvl2Lat;
  UINT16 PLvl3Lat;
  UINT16 FlushSize;
  UINT16 FlushStride;
  UINT8 DutyOffset;
  UINT8 DutyWidth;
  UINT8 DayAlrm;
  UINT8 MonAlrm;
  UINT8 Century;
  UINT16 IapcBootArch;
  UINT8 Reserved1;
  UINT32 Flags;
  GenericAddress ResetReg;
  UINT8 ResetValue;
  UINT8 Reserved2[3];
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
  UINT8 XBlocks[8][12];
};
static_assert(sizeof(Fadt) == 244);
static_assert(__builtin_offsetof(Fadt, Pm1aEvtBlk) == 56);
static_assert(__builtin_offsetof(Fadt, PmTmrBlk) == 76);
static_assert(__builtin_offsetof(Fadt, Pm1EvtLen) == 88);
static_assert(__builtin_offsetof(Fadt, IapcBootArch) == 109);
static_assert(__builtin_offsetof(Fadt, Flags) == 112);
static_assert(__builtin_offsetof(Fadt, ResetReg) == 116);
static_assert(__builtin_offsetof(Fadt, XFirmwareCtrl) == 132);

struct Facs {
  char Signature[4];
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved[3];
  UINT32 OspmFlags;
  UINT8 Reserved2[24];
};
static_assert(sizeof(Facs) == 64);

struct MadtLocalApic {
  UINT8 Type;  // 0
  UINT8 Length;
  UINT8 ProcessorUid;
  UINT8 ApicId;
  UINT32 Flags;  // bit 0: enabled
};
struct MadtIoApic {
  UINT8 Type;  // 1
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  UINT32 Address;
  UINT32 GsiBase;
};
struct MadtOverride {
  UINT8 Type;  // 2
  UINT8 Length;
  UINT8 Bus;
  UINT8 Source;
  UINT32 Gsi;
  UINT16 Flags;  // bits 0-1 polarity, 2-3 trigger mode
};
// MCFG (PCI Firmware Specification 3.0, 4.1.2): a reserved 8 bytes after the header, then
// one entry for each ECAM window.
struct McfgAllocation {
  UINT64 Base;
  UINT16 Segment;
  UINT8 StartBus;
  UINT8 EndBus;
  UINT32 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(McfgAllocation) == 16);
static_assert(sizeof(MadtLocalApic) == 8 && sizeof(MadtIoApic) == 12 && sizeof(MadtOverride) == 10);

// FADT flags (ACPI 2.0, 5.2.8): WBINVD works, C1 on all processors, the power and sleep
// buttons are not fixed-feature buttons (there are none). TMR_VAL_EXT stays clear: the
// chipsets' PM timer counts 24 bits.
constexpr UINT32 kFadtWbinvd = 1u << 0;
constexpr UINT32 kFadtProcC1 = 1u << 2;
constexpr UINT32 kFadtPowerButton = 1u << 4;
constexpr UINT32 kFadtSleepButton = 1u << 5;
// RESET_REG_SUP: the reset register below resets the machine. Both chipsets have the reset
// control register at port 0xCF9, where 6 (a full reset with the processor reset) restarts
// the machine; without it Linux resets through the 8042.
constexpr UINT32 kFadtResetRegister = 1u << 10;
constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kResetValue = 0x06;
// IAPC_BOOT_ARCH: legacy ISA devices and an 8042 are present.
constexpr UINT16 kBootArchLegacyDevices = 1u << 0;
constexpr UINT16 kBootArch8042 = 1u << 1;

constexpr UINT32 kLocalApicAddress = 0xFEE00000;
constexpr UINT32 kIoApicAddress = 0xFEC00000;
// MPS INTI flags: polarity active high (01), trigger level (11 << 2).
constexpr UINT16 kActiveHighLevel = 0x000D;

UINT8 Checksum(const void *Data, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + ((const UINT8 *)Data)[Index]);
  }
  return (UINT8)(0 - Sum);
}

void FillHeader(TableHeader *Header, const char *Signature, UINT32 Length, UINT8 Revision) {
  CopyBytes(Header->Signature, Signature, 4);
  Header->Length = Length;
  Header->Revision = Revision;
  CopyBytes(Header->OemId, "KERU  ", 6);
  CopyBytes(Header->OemTableId, "KERUTEST", 8);
  Header->OemRevision = 1;
  CopyBytes(Header->CreatorId, "KERU", 4);
  Header->CreatorRevision = 1;
}

void Seal(TableHeader *Header) {
  Header->Checksum = 0;
  Header->Checksum = Checksum(Header, Header->Length);
}

// Bump allocation inside the table area, 16-byte steps; the addresses the tables hold are
// the operating system's.
struct Area {
  const AcpiMemory &Memory;
  UINTN Next = 0;
  void *Take(UINTN Size) {
    if (Next + Size > Memory.TablesSize) {
      return nullptr;
    }
    void *Place = Memory.Tables + Next;
    Next += (Size + 15) & ~(UINTN)15;
    return Place;
  }
  UINT64 Address(const void *Place) const {
    return Memory.TablesAddress + (UINT64)((const UINT8 *)Place - Memory.Tables);
  }
};

}  // namespace

AcpiPmBlocks AcpiPmBlocksFor(bool Q35) {
  const UINT16 Base = (UINT16)PmFunctionFor(Q35).Base;
  // PIIX4's GPE0 block sits at a fixed 0xAFE0 (4 bytes); ICH9's at PMBASE + 0x20 (16 bytes).
  return AcpiPmBlocks{Base, (UINT16)(Base + 4), (UINT16)(Base + kPmTimerOffset),
                      Q35 ? (UINT16)(Base + 0x20) : (UINT16)0xAFE0, Q35 ? (UINT8)16 : (UINT8)4};
}

namespace {

TableHeader *BuildDsdt(Area &Tables, bool Q35) {
  UINT8 Body[512];
  const UINTN BodySize = BuildDsdtBody(Q35, Body, sizeof(Body));
  auto *Dsdt = (TableHeader *)Tables.Take(sizeof(TableHeader) + BodySize);
  if (BodySize == 0 || Dsdt == nullptr) {
    return nullptr;
  }
  FillHeader(Dsdt, "DSDT", (UINT32)(sizeof(TableHeader) + BodySize), 2);
  CopyBytes(Dsdt + 1, Body, BodySize);
  Seal(Dsdt);
  return Dsdt;
}

Fadt *BuildFadt(Area &Tables, bool Q35, UINT64 Facs, UINT64 Dsdt) {
  const AcpiPmBlocks Blocks = AcpiPmBlocksFor(Q35);
  auto *Fadt_ = (Fadt *)Tables.Take(sizeof(Fadt));
  if (Fadt_ == nullptr) {
    return nullptr;
  }
  FillHeader(&Fadt_->Header, "FACP", sizeof(Fadt), 3);
  Fadt_->FirmwareCtrl = (UINT32)Facs;
  Fadt_->Dsdt = (UINT32)Dsdt;
  Fadt_->SciInt = kSciInterrupt;
  Fadt_->SmiCmd = 0;  // no SMI command port: the chipset is in ACPI mode already
  Fadt_->Pm1aEvtBlk = Blocks.Pm1aEvent;
  Fadt_->Pm1aCntBlk = Blocks.Pm1aControl;
  Fadt_->PmTmrBlk = Blocks.PmTimer;
  Fadt_->Gpe0Blk = Blocks.Gpe0;
  Fadt_->Pm1EvtLen = 4;
  Fadt_->Pm1CntLen = 2;
  Fadt_->PmTmrLen = 4;
  Fadt_->Gpe0BlkLen = Blocks.Gpe0Length;
  Fadt_->PLvl2Lat = 101;   // above 100: no C2
  Fadt_->PLvl3Lat = 1001;  // above 1000: no C3
  Fadt_->Century = 0x32;   // the emulated RTC keeps the century in CMOS register 0x32
  Fadt_->IapcBootArch = kBootArchLegacyDevices | kBootArch8042;
  Fadt_->Flags =
      kFadtWbinvd | kFadtProcC1 | kFadtPowerButton | kFadtSleepButton | kFadtResetRegister;
  Fadt_->ResetReg = GenericAddress{1, 8, 0, 1, kResetControlPort};
  Fadt_->ResetValue = kResetValue;
  Seal(&Fadt_->Header);
  return Fadt_;
}

TableHeader *BuildMadt(Area &Tables, UINT32 Processors) {
  const UINT32 MadtLength = sizeof(TableHeader) + 8 + Processors * sizeof(MadtLocalApic) +
                            sizeof(MadtIoApic) + 2 * sizeof(MadtOverride);
  auto *Madt = (TableHeader *)Tables.Take(MadtLength);
  if (Madt == nullptr) {
    return nullptr;
  }
  FillHeader(Madt, "APIC", MadtLength, 1);
  auto *Cursor = (UINT8 *)(Madt + 1);
  const UINT32 MadtFlags = 1;  // PCAT_COMPAT: the 8259 pair is there too
  CopyBytes(Cursor, &kLocalApicAddress, 4);
  CopyBytes(Cursor + 4, &MadtFlags, 4);
  Cursor += 8;
  for (UINT32 Index = 0; Index < Processors; Index++) {
    const MadtLocalApic Entry{0, sizeof(MadtLocalApic), (UINT8)Index, (UINT8)Index, 1};
    CopyBytes(Cursor, &Entry, sizeof(Entry));
    Cursor += sizeof(Entry);
  }
  const MadtIoApic IoApic{1, sizeof(MadtIoApic), 0, 0, kIoApicAddress, 0};
  CopyBytes(Cursor, &IoApic, sizeof(IoApic));
  Cursor += sizeof(IoApic);
  // The PIT's IRQ 0 arrives at I/O APIC input 2; the SCI is level-triggered, active high.
  const MadtOverride Overrides[2] = {
      {2, sizeof(MadtOverride), 0, 0, 2, 0},
      {2, sizeof(MadtOverride), 0, kSciInterrupt, kSciInterrupt, kActiveHighLevel}};
  CopyBytes(Cursor, Overrides, sizeof(Overrides));
  Seal(Madt);
  return Madt;
}

// q35's ECAM window: segment 0, every bus.
TableHeader *BuildMcfg(Area &Tables) {
  constexpr UINT32 kMcfgLength = sizeof(TableHeader) + 8 + sizeof(McfgAllocation);
  auto *Mcfg = (TableHeader *)Tables.Take(kMcfgLength);
  if (Mcfg == nullptr) {
    return nullptr;
  }
  FillHeader(Mcfg, "MCFG", kMcfgLength, 1);
  const McfgAllocation Window{kQ35EcamBase, 0, 0, kQ35EcamLastBus, 0};
  CopyBytes((UINT8 *)(Mcfg + 1) + 8, &Window, sizeof(Window));
  Seal(Mcfg);
  return Mcfg;
}

}  // namespace

UINT64 BuildAcpiTablesIn(const AcpiPlatform &Platform, const AcpiMemory &Memory) {
  if (Memory.NvsSize < sizeof(Facs)) {
    return 0;
  }
  Area Tables{Memory};
  SetBytes(Memory.Tables, 0, Memory.TablesSize);
  SetBytes(Memory.Nvs, 0, Memory.NvsSize);

  auto *Facs_ = (Facs *)Memory.Nvs;
  CopyBytes(Facs_->Signature, "FACS", 4);
  Facs_->Length = sizeof(Facs);
  Facs_->Version = 1;

  TableHeader *Dsdt = BuildDsdt(Tables, Platform.Q35);
  Fadt *Fadt_ = Dsdt == nullptr
                    ? nullptr
                    : BuildFadt(Tables, Platform.Q35, Memory.NvsAddress, Tables.Address(Dsdt));
  TableHeader *Madt = BuildMadt(Tables, Platform.Processors);
  TableHeader *Mcfg = Platform.Q35 ? BuildMcfg(Tables) : nullptr;
  if (Fadt_ == nullptr || Madt == nullptr || (Platform.Q35 && Mcfg == nullptr)) {
    return 0;
  }

  UINT64 Entries[3] = {Tables.Address(Fadt_), Tables.Address(Madt), 0};
  const UINT32 EntryCount = Mcfg != nullptr ? 3 : 2;
  if (Mcfg != nullptr) {
    Entries[2] = Tables.Address(Mcfg);
  }
  const UINT32 XsdtLength = sizeof(TableHeader) + EntryCount * 8;
  auto *Xsdt = (TableHeader *)Tables.Take(XsdtLength);
  auto *Root = (Rsdp *)Tables.Take(sizeof(Rsdp));
  if (Xsdt == nullptr || Root == nullptr) {
    return 0;
  }
  FillHeader(Xsdt, "XSDT", XsdtLength, 1);
  CopyBytes(Xsdt + 1, Entries, EntryCount * 8);
  Seal(Xsdt);

  CopyBytes(Root->Signature, "RSD PTR ", 8);
  CopyBytes(Root->OemId, "KERU  ", 6);
  Root->Revision = 2;
  Root->Length = sizeof(Rsdp);
  Root->XsdtAddress = Tables.Address(Xsdt);
  Root->Checksum = Checksum(Root, 20);
  Root->ExtendedChecksum = Checksum(Root, sizeof(Rsdp));
  return Tables.Address(Root);
}

UINT64 BuildAcpiTables(const AcpiPlatform &Platform) {
  const AcpiMemory Memory{(UINT8 *)kAcpiTablesBase, kAcpiTablesBase, kAcpiTablesSize,
                          (UINT8 *)kAcpiNvsBase,    kAcpiNvsBase,    kAcpiNvsSize};
  return BuildAcpiTablesIn(Platform, Memory);
}

}  // namespace keru::platform
