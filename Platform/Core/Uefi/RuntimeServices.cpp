/*
 * Provides the EFI runtime services and the system table that leads to them, all kept in one
 * RuntimeArea. InitializeRuntimeArea clears the area, attaches the variable store to its flash and
 * fills both tables; configuration tables are added after that. EnterRuntime marks the end of boot
 * services, and only then does SetVirtualAddressMap accept its single successful call, which
 * rewrites the area's stored pointers to virtual addresses. The service functions find the area
 * through State, which also counts their calls.
 */
#include "Uefi/RuntimeServices.h"

#include "Acpi/AcpiTables.h"
#include "Machine/Console.h"
#include "Machine/Machine.h"

#include <Host/DxeCore/DxeCore.h>

namespace keru::platform::uefi {
namespace {

// Returned by SetVirtualAddressMap when a pointer lies outside the runtime descriptors.
constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);

// Every service reaches its state here, at the area's physical address (see the header). The
// store reaches its flash through the device record, whose pointers SetVirtualAddressMap
// converts.
RuntimeArea &State() {
  // The qualified name is needed, as the local variable hides the function of the same name.
  RuntimeArea &Area = uefi::Area();
  ++Area.Calls;
  return Area;
}

// The variable services: the store's rules (runtime visibility included, once EnterRuntime
// has told the store).
EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, void *Data) {
  return State().Variables.Get(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const void *Data) {
  return State().Variables.Set(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  return State().Variables.GetNextName(NameSize, Name, Guid);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage,
                                    UINT64 *RemainingStorage, UINT64 *MaximumVariable) {
  return State().Variables.QueryInfo(Attributes, MaximumStorage, RemainingStorage, MaximumVariable);
}

// The count starts at 0 in the cleared area and is raised before it is stored, so the first
// successful call yields 1. A null pointer leaves it unchanged.
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  RuntimeArea &Area = State();
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = ++Area.HighMonotonicCount;
  return EFI_SUCCESS;
}

// EfiResetCold and EfiResetWarm: the chipset's reset control register (0xCF9, full reset);
// EfiResetShutdown: S5 through PM1a. A return means the machine did not go.
void EFIAPI ResetSystem(UINT32 ResetType, EFI_STATUS, UINTN, void *) {
  RuntimeArea &Area = State();
  if (ResetType == 2) {
    // In the PM1 control register the sleep type starts at bit 10, and bit 13 is sleep enable,
    // which triggers the transition.
    PortWrite16(Area.Pm1aControl, (UINT16)((kSleepTypeS5 << 10) | (1u << 13)));
  } else if (ResetType <= 1) {
    // Two writes because the reset fires when bit 2 goes from 0 to 1: 0x02 selects a hard reset
    // with that bit clear, 0x06 then sets it.
    PortWrite8(0xCF9, 0x02);
    PortWrite8(0xCF9, 0x06);
  }
}

// What the platform does not provide answers EFI_UNSUPPORTED (GetTime and SetTime: the
// operating system reads the CMOS clock itself; capsules: none).
EFI_STATUS EFIAPI Unsupported() {
  State();
  return EFI_UNSUPPORTED;
}

// Physical Address of a runtime descriptor in Map to its virtual address; false when no
// descriptor with the runtime attribute covers it.
bool ToVirtual(UINT64 Address, const UINT8 *Map, UINTN Count, UINTN Stride, UINT64 *Virtual) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Steps by the caller's stride, since descriptors may be larger than the structure known here.
    const auto &Descriptor = *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map + Index * Stride);
    // The lower bound is checked before the subtraction, which would otherwise wrap for an address
    // below the range.
    if ((Descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0 && Address >= Descriptor.PhysicalStart &&
        Address - Descriptor.PhysicalStart < Descriptor.NumberOfPages * EFI_PAGE_SIZE) {
      *Virtual = Descriptor.VirtualStart + (Address - Descriptor.PhysicalStart);
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MapSize, UINTN Stride, UINT32 Version,
                                       EFI_MEMORY_DESCRIPTOR *VirtualMap) {
  RuntimeArea &Area = State();
  // Refused before EnterRuntime and after a first success: the pointers are then already virtual
  // and would no longer match a physical range.
  if (!Area.AtRuntime || Area.Virtual) {
    return EFI_UNSUPPORTED;
  }
  // The stride test stands before the remainder, so a stride of 0 is rejected and never divides.
  if (VirtualMap == nullptr || Stride < sizeof(EFI_MEMORY_DESCRIPTOR) ||
      Version != EFI_MEMORY_DESCRIPTOR_VERSION || MapSize % Stride != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Map = reinterpret_cast<const UINT8 *>(VirtualMap);
  const UINTN Count = MapSize / Stride;
  // Every pointer is converted first and stored only once all of them have a mapping.
  constexpr UINTN kSlots = (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / 8;
  // Treats the table after its header as an array of 8-byte pointers, which spares naming each
  // service but relies on the table holding nothing else there.
  auto *Slots = reinterpret_cast<UINT64 *>(reinterpret_cast<UINT8 *>(&Area.Runtime) +
                                           sizeof(EFI_TABLE_HEADER));
  // The runtime table's entries, the system table's three pointers, the store's device
  // (context and its three functions) and the flash's base.
  UINT64 Converted[kSlots + 8];
  bool Mapped = true;
  for (UINTN Index = 0; Index < kSlots; ++Index) {
    // ToVirtual stands on the left of && so that it still runs after an earlier miss, while one
    // miss keeps Mapped false.
    Mapped = ToVirtual(Slots[Index], Map, Count, Stride, &Converted[Index]) && Mapped;
  }
  Mapped = ToVirtual((UINT64)Area.System.RuntimeServices, Map, Count, Stride, &Converted[kSlots]) &&
           Mapped;
  Mapped = ToVirtual((UINT64)Area.System.ConfigurationTable, Map, Count, Stride,
                     &Converted[kSlots + 1]) &&
           Mapped;
  Mapped =
      ToVirtual((UINT64)Area.System.FirmwareVendor, Map, Count, Stride, &Converted[kSlots + 2]) &&
      Mapped;
  FlashDevice &Device = Area.Variables.NonVolatile().Device;
  // This order must match the stores below: entry 0 lands in Converted[kSlots + 3], the flash base
  // in Converted[kSlots + 7], the last of the eight extra places.
  const UINT64 Pointers[5] = {(UINT64)Device.Context, (UINT64)Device.Read, (UINT64)Device.Program,
                              (UINT64)Device.Erase, Area.Flash.Base};
  for (UINTN Index = 0; Index < 5; ++Index) {
    Mapped =
        ToVirtual(Pointers[Index], Map, Count, Stride, &Converted[kSlots + 3 + Index]) && Mapped;
  }
  // Nothing in the area has been changed up to here, so after a failure the services keep their
  // physical pointers and the caller may try another map. An empty map ends here too.
  if (!Mapped) {
    return EFI_NO_MAPPING;
  }
  for (UINTN Index = 0; Index < kSlots; ++Index) {
    Slots[Index] = Converted[Index];
  }
  Area.System.RuntimeServices = (EFI_RUNTIME_SERVICES *)Converted[kSlots];
  Area.System.ConfigurationTable = (EFI_CONFIGURATION_TABLE *)Converted[kSlots + 1];
  Area.System.FirmwareVendor = (const CHAR16 *)Converted[kSlots + 2];
  Device.Context = (void *)Converted[kSlots + 3];
  Device.Read = (decltype(Device.Read))Converted[kSlots + 4];
  Device.Program = (decltype(Device.Program))Converted[kSlots + 5];
  Device.Erase = (decltype(Device.Erase))Converted[kSlots + 6];
  Area.Flash.Base = Converted[kSlots + 7];
  // Set last, once each pointer is replaced; it bars a second conversion.
  Area.Virtual = TRUE;
  return EFI_SUCCESS;
}

// Some table members are plain void pointers, and a function does not convert to one implicitly.
template <typename Function>
void *Slot(Function Service) {
  return reinterpret_cast<void *>(Service);
}

void StoreReport(void *, const CHAR8 *Line) {
  Log("%s\n", Line);
}

}  // namespace

// Fills both tables even when the store does not accept the flash; the result reports only the
// store's state, so the caller decides whether to go on.
bool InitializeRuntimeArea(UINT16 Pm1aControl) {
  RuntimeArea &Area = uefi::Area();
  // Resets the runtime and virtual flags, counters and configuration tables along with everything
  // else, so it has to precede the other writes.
  dxe::ZeroBytes(&Area, sizeof(Area));
  Area.Flash = VariableFlash();
  // The device's context points at the copy of the flash record inside the area, not at a local,
  // because the store goes on using it after this function returns. That copy must be filled
  // first.
  const FlashDevice Device{&Area.Flash,  Area.Flash.Size, Area.Flash.BlockSize,
                           CfiFlashRead, CfiFlashProgram, CfiFlashErase};
  const bool Ready = Area.Variables.UseFlash(Device, StoreReport, nullptr);
  Area.Signature = kRuntimeAreaSignature;
  Area.Pm1aControl = Pm1aControl;
  // The name is copied into the area so that the pointer in the system table refers to memory that
  // stays with it.
  dxe::CopyBytes(Area.Vendor, kFirmwareVendor, sizeof(kFirmwareVendor));

  EFI_RUNTIME_SERVICES &Runtime = Area.Runtime;
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = 0x00020046;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  Runtime.GetTime = Slot(Unsupported);
  Runtime.SetTime = Slot(Unsupported);
  Runtime.GetWakeupTime = Slot(Unsupported);
  Runtime.SetWakeupTime = Slot(Unsupported);
  Runtime.SetVirtualAddressMap = SetVirtualAddressMap;
  Runtime.ConvertPointer = reinterpret_cast<EFI_CONVERT_POINTER>(Unsupported);
  Runtime.GetVariable = GetVariable;
  Runtime.GetNextVariableName = GetNextVariableName;
  Runtime.SetVariable = SetVariable;
  Runtime.GetNextHighMonotonicCount = Slot(GetNextHighMonotonicCount);
  Runtime.ResetSystem = Slot(ResetSystem);
  Runtime.UpdateCapsule = Slot(Unsupported);
  Runtime.QueryCapsuleCapabilities = Slot(Unsupported);
  Runtime.QueryVariableInfo = QueryVariableInfo;

  EFI_SYSTEM_TABLE &System = Area.System;
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The upper half is the major version 2, the lower half 0x46, which is 70 in decimal.
  System.Hdr.Revision = 0x00020046;  // 2.70
  System.Hdr.HeaderSize = sizeof(System);
  System.FirmwareVendor = Area.Vendor;
  System.FirmwareRevision = 1;
  System.RuntimeServices = &Area.Runtime;
  System.NumberOfTableEntries = 0;
  System.ConfigurationTable = Area.Tables;
  return Ready;
}

// One call adds, replaces or removes, depending on whether the GUID is present and Table is null.
// A GUID therefore appears at most once.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, void *Table) {
  RuntimeArea &Area = uefi::Area();
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A reference into the system table, so changes to Count are at once what the operating system
  // sees.
  UINTN &Count = Area.System.NumberOfTableEntries;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!dxe::SameGuid(Area.Tables[Index].VendorGuid, *Guid)) {
      continue;
    }
    if (Table != nullptr) {
      Area.Tables[Index].VendorTable = Table;
      return EFI_SUCCESS;
    }
    // Closes the gap to keep the entries contiguous and in order: removing A from A, B, C leaves
    // B, C, and the freed third entry is cleared.
    for (UINTN Next = Index; Next + 1 < Count; ++Next) {
      Area.Tables[Next] = Area.Tables[Next + 1];
    }
    --Count;
    Area.Tables[Count] = {};
    return EFI_SUCCESS;
  }
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Checked only for a new GUID, so replacing and removing still work when the array is full.
  if (Count == kMaxConfigurationTables) {
    return EFI_OUT_OF_RESOURCES;
  }
  Area.Tables[Count++] = {*Guid, Table};
  return EFI_SUCCESS;
}

// Called by ExitBootServices once the map key is accepted. The flag set here is what
// SetVirtualAddressMap waits for, and the cleared pointers keep the operating system from reaching
// boot-time services through the table.
void EnterRuntime() {
  RuntimeArea &Area = uefi::Area();
  Area.AtRuntime = TRUE;
  Area.Variables.SetAtRuntime(true);
  Area.System.ConsoleInHandle = nullptr;
  Area.System.ConIn = nullptr;
  Area.System.ConsoleOutHandle = nullptr;
  Area.System.ConOut = nullptr;
  Area.System.StandardErrorHandle = nullptr;
  Area.System.StdErr = nullptr;
  Area.System.BootServices = nullptr;
}

}  // namespace keru::platform::uefi
