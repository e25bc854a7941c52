// The DXE double's variables over the flash variable store, and the runtime services.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

// Erase unit of both RAM flashes: the 32 KiB volatile flash divides into 8 such blocks.
constexpr UINT32 kBlockSize = 4096;

RamFlash &Ram(void *Context) {
  return *static_cast<RamFlash *>(Context);
}

// Subtracts instead of adding so that a huge Length cannot wrap: at Offset 4096 of 32768, a Length
// of 2^64-1 would sum to 4095 and pass, but it exceeds the 28672 bytes left. Offset equal to Size
// passes with Length 0 only.
bool InRange(const RamFlash &Flash, UINT64 Offset, UINT64 Length) {
  return Offset <= Flash.Size && Length <= Flash.Size - Offset;
}

bool RamRead(void *Context, UINT64 Offset, void *Buffer, UINT64 Length) {
  RamFlash &Flash = Ram(Context);
  if (!InRange(Flash, Offset, Length)) {
    return false;
  }
  CopyBytes(Buffer, Flash.Bytes + Offset, Length);
  return true;
}

// Programming can only clear bits. Writing 0xF0 over an erased 0xFF stores 0xF0 and succeeds;
// writing 0x0F over that 0xF0 leaves 0x00 and returns false. The loop runs on after a mismatch, so
// a false result can still mean changed bytes, except when the range check refused the call.
bool RamProgram(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
  RamFlash &Flash = Ram(Context);
  if (!InRange(Flash, Offset, Length)) {
    return false;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  bool Same = true;
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Flash.Bytes[Offset + Index] &= Bytes[Index];
    Same = Same && Flash.Bytes[Offset + Index] == Bytes[Index];
  }
  return Same;
}

bool RamErase(void *Context, UINT64 Offset) {
  RamFlash &Flash = Ram(Context);
  if (Offset >= Flash.Size) {
    return false;
  }
  // Rounds down to the block start, so any offset inside a block erases all of it: 5000 gives 4096
  // and clears 4096 to 8191. Size must be a whole number of blocks, because only Offset is checked
  // against it.
  const UINT64 Base = Offset - Offset % Flash.BlockSize;
  for (UINT64 Index = 0; Index < Flash.BlockSize; ++Index) {
    Flash.Bytes[Base + Index] = 0xFF;
  }
  return true;
}

// The platform's own view for as long as it lives: every variable visible, as before
// ExitBootServices.
class BootView {
 public:
  // Views nest: Put holds one while Find and Remove open their own. The inner view saves the flags
  // already cleared and puts back false, so the outer one stays in force until it restores the
  // real values.
  BootView(varstore::Store &First, varstore::Store &Second)
      : A(First), B(Second), RuntimeA(First.AtRuntime), RuntimeB(Second.AtRuntime) {
    A.AtRuntime = false;
    B.AtRuntime = false;
  }
  ~BootView() {
    A.AtRuntime = RuntimeA;
    B.AtRuntime = RuntimeB;
  }
  BootView(const BootView &) = delete;
  BootView &operator=(const BootView &) = delete;

 private:
  varstore::Store &A;
  varstore::Store &B;
  bool RuntimeA;
  bool RuntimeB;
};

// No access attribute counts as a delete even when data is given: 4 bytes with only
// EFI_VARIABLE_NON_VOLATILE set is one.
bool Deletes(UINTN DataSize, UINT32 Attributes) {
  return DataSize == 0 ||
         (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
}

}  // namespace

// The device carries this object's address as its context, so the RamFlash must stay in place for
// as long as a store uses the device.
FlashDevice RamFlash::Device() {
  return {this, Size, BlockSize, RamRead, RamProgram, RamErase};
}

void RamFlash::Blank() {
  for (UINT64 Index = 0; Index < Size; ++Index) {
    Bytes[Index] = 0xFF;
  }
}

// Does not blank the flash, which is how non-volatile variables survive a modelled reboot.
void VariableStore::StartNonVolatile() {
  Nv.AtRuntime = false;
  varstore::Initialize(&Nv, External ? ExternalDevice : NvFlash.Device(), Report, ReportContext);
}

void VariableStore::StartVolatile() {
  VolatileFlash.Blank();
  Volatile.AtRuntime = false;
  varstore::Initialize(&Volatile, VolatileFlash.Device(), nullptr, nullptr);
}

void VariableStore::Start() {
  if (Started) {
    return;
  }
  Started = true;
  NvFlash = {NvBytes, sizeof(NvBytes), kBlockSize};
  VolatileFlash = {VolatileBytes, sizeof(VolatileBytes), kBlockSize};
  // An external device keeps its contents, since they may hold variables from earlier boots.
  if (!External) {
    // A new RAM flash is a blank device.
    NvFlash.Blank();
  }
  StartNonVolatile();
  StartVolatile();
}

bool VariableStore::UseFlash(const FlashDevice &Device, varstore::ReportLine ReportTo,
                             void *Context) {
  // These fields must be set before the start below, because StartNonVolatile picks its device and
  // report function from them. If the stores already run, only the flash store is restarted and
  // the volatile variables stay.
  External = true;
  ExternalDevice = Device;
  Report = ReportTo;
  ReportContext = Context;
  if (!Started) {
    Start();
  } else {
    StartNonVolatile();
  }
  StartedForBoot = true;
  return Nv.Ready;
}

void VariableStore::SetAtRuntime(bool AtRuntime) {
  // Starting first matters: a first start clears both flags and would undo the values set here if
  // it came later.
  Start();
  Nv.AtRuntime = AtRuntime;
  Volatile.AtRuntime = AtRuntime;
}

varstore::Store &VariableStore::NonVolatile() {
  Start();
  return Nv;
}

varstore::Store &VariableStore::VolatileStore() {
  Start();
  return Volatile;
}

void VariableStore::DropVolatile() {
  if (!Started) {
    Start();
    return;
  }
  // After UseFlash the next boot skips the flash restart, so the runtime flag has to be cleared by
  // hand. Clearing StartedForBoot afterwards makes the boot after that restart the flash store
  // normally.
  if (StartedForBoot) {
    Nv.AtRuntime = false;
  } else {
    StartNonVolatile();
  }
  StartedForBoot = false;
  StartVolatile();
}

// Probes with a zero-size buffer: an existing variable answers "too small" and no data is copied.
// It sees only what the store's AtRuntime flag allows, hence the BootView around its call in Set.
bool VariableStore::Holds(varstore::Store &Store, const CHAR16 *Name, const EFI_GUID &VendorGuid) {
  UINTN Size = 0;
  return varstore::GetVariable(&Store, Name, &VendorGuid, nullptr, &Size, nullptr) ==
         EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, void *Data) {
  Start();
  const EFI_STATUS Status =
      varstore::GetVariable(&Nv, Name, VendorGuid, Attributes, DataSize, Data);
  // Only "not found" moves on to the volatile store. Other results, such as a buffer that is too
  // small, concern the flash variable and go back to the caller.
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  return varstore::GetVariable(&Volatile, Name, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const void *Data) {
  Start();
  EFI_STATUS Status;
  // A delete may come with attributes 0, which do not tell the store, so the flash store is tried
  // first and then the volatile one.
  if (Name != nullptr && VendorGuid != nullptr && Deletes(DataSize, Attributes)) {
    Status = varstore::SetVariable(&Nv, Name, VendorGuid, Attributes, DataSize, Data);
    if (Status == EFI_NOT_FOUND) {
      Status = varstore::SetVariable(&Volatile, Name, VendorGuid, Attributes, DataSize, Data);
    }
  } else {
    const bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    varstore::Store &Target = NonVolatile ? Nv : Volatile;
    varstore::Store &Other = NonVolatile ? Volatile : Nv;
    // The same variable in the other store has other attributes (visible or not: after
    // ExitBootServices a boot services variable still holds its name).
    if (Name != nullptr && VendorGuid != nullptr && Name[0] != 0) {
      // The view ends with this block, before the write below, so the write itself is still judged
      // by the real runtime flags.
      const BootView Platform(Nv, Volatile);
      if (Holds(Other, Name, *VendorGuid)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    Status = varstore::SetVariable(&Target, Name, VendorGuid, Attributes, DataSize, Data);
  }
  // Successful deletes count too; Put and Remove bypass this counter.
  if (Status == EFI_SUCCESS) {
    ++WriteCount;
  }
  return Status;
}

EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *VendorGuid) {
  Start();
  if (NameSize == nullptr || Name == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = varstore::GetNextVariableName(&Nv, NameSize, Name, VendorGuid);
  if (Status == EFI_INVALID_PARAMETER) {
    // Not a flash variable: perhaps a volatile one.
    return varstore::GetNextVariableName(&Volatile, NameSize, Name, VendorGuid);
  }
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  // The flash variables are done: the volatile ones follow, from their first. The caller's
  // name stays as it is until one is returned, so that a retry with a larger buffer asks
  // for the same one.
  CHAR16 First[kMaxVariableNameLength + 1] = {0};
  UINTN FirstSize = sizeof(First);
  EFI_GUID FirstGuid;
  Status = varstore::GetNextVariableName(&Volatile, &FirstSize, First, &FirstGuid);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Sizes are in bytes with the terminator: a first volatile name "Ab" needs 6, so a caller
  // offering 4 gets 6 back and its name untouched.
  if (*NameSize < FirstSize) {
    *NameSize = FirstSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Name, First, FirstSize);
  *NameSize = FirstSize;
  *VendorGuid = FirstGuid;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize,
                                    UINT64 *RemainingStorageSize, UINT64 *MaximumVariableSize) {
  Start();
  varstore::Store &Target = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? Nv : Volatile;
  return varstore::QueryVariableInfo(&Target, Attributes, MaximumStorageSize, RemainingStorageSize,
                                     MaximumVariableSize);
}

BOOLEAN VariableStore::Put(const CHAR16 *Name, const EFI_GUID &VendorGuid, UINT32 Attributes,
                           const void *Data, UINTN DataSize) {
  Start();
  const BootView Platform(Nv, Volatile);
  const VariableRecord *Existing = Find(Name, VendorGuid);
  // Changed attributes can mean a change of store. Without the removal, a variable going from
  // flash to volatile would leave its old copy in flash, where Find looks first.
  if (Existing != nullptr && Existing->Attributes != Attributes) {
    Remove(Name, VendorGuid);
  }
  const bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const EFI_STATUS Status = varstore::SetVariable(NonVolatile ? &Nv : &Volatile, Name, &VendorGuid,
                                                  Attributes, DataSize, Data);
  return Status == EFI_SUCCESS;
}

const VariableRecord *VariableStore::Find(const CHAR16 *Name, const EFI_GUID &VendorGuid) {
  Start();
  const BootView Platform(Nv, Volatile);
  // One shared record serves all lookups, so Put, which calls Find, also overwrites a record
  // returned earlier.
  Found = {};
  UINTN Size = sizeof(Found.Data);
  EFI_STATUS Status =
      varstore::GetVariable(&Nv, Name, &VendorGuid, &Found.Attributes, &Size, Found.Data);
  if (Status == EFI_NOT_FOUND) {
    // Restores the full capacity in case the first lookup changed Size.
    Size = sizeof(Found.Data);
    Status =
        varstore::GetVariable(&Volatile, Name, &VendorGuid, &Found.Attributes, &Size, Found.Data);
  }
  if (Status != EFI_SUCCESS) {
    return nullptr;
  }
  Found.InUse = TRUE;
  const UINTN Length = Utf16Length(Name);
  CopyBytes(Found.Name, Name, (Length + 1) * sizeof(CHAR16));
  Found.VendorGuid = VendorGuid;
  Found.DataSize = Size;
  return &Found;
}

BOOLEAN VariableStore::Remove(const CHAR16 *Name, const EFI_GUID &VendorGuid) {
  Start();
  const BootView Platform(Nv, Volatile);
  // The volatile store is tried after any failure in flash, not just "not found".
  return varstore::SetVariable(&Nv, Name, &VendorGuid, 0, 0, nullptr) == EFI_SUCCESS ||
         varstore::SetVariable(&Volatile, Name, &VendorGuid, 0, 0, nullptr) == EFI_SUCCESS;
}

UINTN VariableStore::Count() {
  Start();
  return varstore::Describe(Nv).LiveRecords + varstore::Describe(Volatile).LiveRecords;
}

namespace {

EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, void *Data) {
  DXE_INJECT(GetVariable);
  return Core().Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void *Data) {
  // An injected failure returns before the store is reached, so neither the variables nor the
  // write count change.
  DXE_INJECT(SetVariable);
  return Core().Variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data);
}

}  // namespace

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid) {
  return Core().Variables().GetNextName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize) {
  return Core().Variables().QueryInfo(Attributes, MaximumVariableStorageSize,
                                      RemainingVariableStorageSize, MaximumVariableSize);
}

// Sets these two entries only; the rest of the table stays as the caller left it.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetVariable = GetVariable;
  Runtime.SetVariable = SetVariable;
}

}  // namespace dxe
