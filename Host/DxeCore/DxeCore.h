// A DXE platform double: the UEFI system table with boot and runtime services, a protocol
// database with notifications, events and task priority levels, a non-volatile variable
// store that survives a simulated reboot, the HII database, string and configuration
// routing protocols, graphics output instances, the platform PCD protocol, and pool memory
// with accounting, all behind the standard tables so that a driver runs against it unchanged.
//
// The core keeps its state in fixed-size tables and in a pool heap carved from a region the
// caller provides. It uses neither the C++ standard library nor exceptions nor run-time type
// information, so that a freestanding test platform can reuse it as it is.
//
// Service functions in the tables take no context, so one core is active at a time: the
// most recently constructed one that is still alive.
//
// Every service can be made to fail: FailService(Service, Status, Skip, Times) makes the
// Times calls after the next Skip calls return Status without doing anything else.
#pragma once

#include <Host/DxeCore/PoolHeap.h>
#include <Host/DxeCore/Variables.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Uefi/SystemTable.h>

namespace dxe {

inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);

enum class Service : UINT32 {
  RaiseTpl,
  AllocatePool,
  FreePool,
  CreateEvent,
  SignalEvent,
  CloseEvent,
  InstallProtocolInterface,
  UninstallProtocolInterface,
  HandleProtocol,
  RegisterProtocolNotify,
  LocateProtocol,
  InstallMultipleProtocolInterfaces,
  UninstallMultipleProtocolInterfaces,
  GetVariable,
  SetVariable,
  NewPackageList,
  RemovePackageList,
  UpdatePackageList,
  ListPackageLists,
  ExportPackageLists,
  GetPackageListHandle,
  NewString,
  GetString,
  SetString,
  GetLanguages,
  BlockToConfig,
  ConfigToBlock,
  QueryMode,
  PcdGet32,
  PcdSet32,
  Count
};
// The services by name, in the order above (fault sweeps and failure messages print them).
inline constexpr const char *kServiceNames[] = {"RaiseTpl",
                                                "AllocatePool",
                                                "FreePool",
                                                "CreateEvent",
                                                "SignalEvent",
                                                "CloseEvent",
                                                "InstallProtocolInterface",
                                                "UninstallProtocolInterface",
                                                "HandleProtocol",
                                                "RegisterProtocolNotify",
                                                "LocateProtocol",
                                                "InstallMultipleProtocolInterfaces",
                                                "UninstallMultipleProtocolInterfaces",
                                                "GetVariable",
                                                "SetVariable",
                                                "NewPackageList",
                                                "RemovePackageList",
                                                "UpdatePackageList",
                                                "ListPackageLists",
                                                "ExportPackageLists",
                                                "GetPackageListHandle",
                                                "NewString",
                                                "GetString",
                                                "SetString",
                                                "GetLanguages",
                                                "BlockToConfig",
                                                "ConfigToBlock",
                                                "QueryMode",
                                                "PcdGet32",
                                                "PcdSet32"};
static_assert(sizeof(kServiceNames) / sizeof(kServiceNames[0]) ==
                  static_cast<UINTN>(Service::Count),
              "one name for each service");
inline const char *ServiceName(Service Which) {
  return kServiceNames[static_cast<UINTN>(Which)];
}

// ---------------------------------------------------------------------------------------------
// Graphics output instance: a video driver's protocol with a configurable mode list.

inline constexpr UINT32 kMaxGopModes = 32;

struct GopModeSize {
  UINT32 Horizontal;
  UINT32 Vertical;
};

class GopDouble {
 public:
  GopDouble();
  void SetModes(const GopModeSize *Modes, UINT32 Count);
  // Mode ModeNumber's QueryMode answers Status from now on (success again with -1).
  void FailQueryModeAt(INT32 ModeNumber, EFI_STATUS Status) {
    FailingMode = ModeNumber;
    FailingStatus = Status;
  }
  // Each QueryMode call adds Change (which may be negative) to MaxMode: a driver whose mode
  // list changes under a reader. QueryMode keeps answering for the modes of SetModes.
  void ChangeMaxModeOnQuery(INT32 Change) { MaxModeChange = Change; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Interface; }
  UINT32 QueryCount() const { return Queries; }

 private:
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                     UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);

  // First member: the protocol pointer is the object's address.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Interface;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE ModeRecord;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION CurrentInfo;
  GopModeSize Modes[kMaxGopModes];
  UINT32 ModeCount = 0;
  INT32 FailingMode = -1;
  EFI_STATUS FailingStatus = EFI_SUCCESS;
  INT32 MaxModeChange = 0;
  UINT32 Queries = 0;
};

// ---------------------------------------------------------------------------------------------
// The core.

// Records live in fixed tables of slots marked InUse (no allocation, so the core can run
// freestanding); a handle, event or package list handle is the address of its slot.
template <typename Record, UINTN Count>
Record *SlotAt(Record (&Table)[Count], const void *Handle) {
  for (Record &Slot : Table) {
    if (&Slot == Handle) {
      return Slot.InUse ? &Slot : nullptr;
    }
  }
  return nullptr;
}

// The first free slot, cleared and marked InUse; null when the table is full.
template <typename Record, UINTN Count>
Record *ClaimSlot(Record (&Table)[Count]) {
  for (Record &Slot : Table) {
    if (!Slot.InUse) {
      Slot = {};
      Slot.InUse = TRUE;
      return &Slot;
    }
  }
  return nullptr;
}

inline constexpr UINTN kMaxHandles = 64;
inline constexpr UINTN kMaxInterfacesPerHandle = 16;
inline constexpr UINTN kMaxEvents = 64;
inline constexpr UINTN kMaxRegistrations = 32;
inline constexpr UINTN kMaxPackageLists = 16;
inline constexpr UINTN kMaxPackagesPerList = 16;
inline constexpr UINTN kMaxPcdTokens = 64;

struct InterfaceRecord {
  BOOLEAN InUse;
  EFI_GUID Protocol;
  void *Interface;
  // Installation order across the whole database.
  UINT64 Sequence;
};

struct HandleRecord {
  BOOLEAN InUse;
  InterfaceRecord Interfaces[kMaxInterfacesPerHandle];
};

struct EventRecord {
  BOOLEAN InUse;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  void *NotifyContext;
  BOOLEAN Signaled;
  UINT64 SignalOrder;
  UINTN Notifications;
};

struct RegistrationRecord {
  BOOLEAN InUse;
  EFI_GUID Protocol;
  EventRecord *Event;
  // Sequence of the last instance returned through this registration; 0 before the first.
  UINT64 Position;
};

struct PackageRecord {
  UINT8 *Bytes;  // core-owned pool memory, Length bytes, header included
  UINT32 Length;
};

struct PackageListRecord {
  BOOLEAN InUse;
  EFI_GUID PackageListGuid;
  EFI_HANDLE DriverHandle;
  UINTN PackageCount;
  PackageRecord Packages[kMaxPackagesPerList];
};

struct PcdRecord {
  BOOLEAN InUse;
  UINTN Token;
  UINT32 Value;
  UINTN SetCount;
  // Sequence number (shared with protocol installations) of the last set.
  UINT64 Sequence;
};

class DxeCore {
 public:
  // HeapBase/HeapSize: the region the pool lives in. The platform protocols (HII database,
  // string and configuration routing, device path utilities, PCD) are installed at once.
  DxeCore(void *HeapBase, UINTN HeapSize, VariableStore &Variables);
  ~DxeCore();
  DxeCore(const DxeCore &) = delete;
  DxeCore &operator=(const DxeCore &) = delete;

  static DxeCore *Active() { return ActiveCore; }

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &Runtime; }
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase() { return &Database; }
  EFI_HII_STRING_PROTOCOL *HiiString() { return &Strings; }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting() { return &Routing; }
  VariableStore &Variables() { return Store; }

  // Failure injection and call counting.
  void FailService(Service Which, EFI_STATUS Status, UINT32 Skip = 0, UINT32 Times = 1);
  void ClearFailures();
  UINTN Calls(Service Which) const { return CallCounts[static_cast<UINT32>(Which)]; }

  // Images: a handle with a loaded image protocol. StartImage runs Entry and, when it fails,
  // removes the loaded image protocol as the core does for an image that failed to start.
  EFI_HANDLE LoadImage();
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, EFI_IMAGE_ENTRY_POINT Entry);
  // Calls the image's Unload handler; on success the loaded image protocol goes away.
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE ImageHandle);

  // The platform's protocols can be taken away to model a platform without them.
  BOOLEAN UninstallPlatformProtocol(const EFI_GUID &Protocol);
  // Protocol database, as a driver of the platform would use it (notifications included).
  EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);
  UINTN InterfaceCount(EFI_HANDLE Handle) const;
  BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Sequence number of the installation of Protocol on Handle; 0 when it is not installed.
  UINT64 InstallSequence(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

  // Events.
  EFI_TPL CurrentTpl() const { return Tpl; }
  UINTN OpenEvents() const;
  UINTN Registrations() const;

  // Pool accounting of the buffers handed out by AllocatePool (and by the services that
  // allocate for their caller: QueryMode, BlockToConfig).
  UINTN LivePoolBuffers() const { return Heap.LiveBlocks(PoolOwner::Client); }
  UINTN LivePoolBytes() const { return Heap.LiveBytes(PoolOwner::Client); }
  // Frees of foreign or already freed buffers, and buffers whose guard bytes were overwritten.
  UINTN PoolFaults() const { return Heap.Faults(); }
  BOOLEAN PoolIntact() { return Heap.CheckAll(); }
  void DescribeLivePool(CHAR8 *Text, UINTN TextSize) const {
    Heap.DescribeLive(PoolOwner::Client, Text, TextSize);
  }
  // Buffers AllocatePool handed out of each memory type, over the whole boot.
  UINTN PoolAllocations(EFI_MEMORY_TYPE Type) const {
    return Type < EfiMaxMemoryType ? PoolTypeCounts[Type] : 0;
  }

  // HII database inspection.
  UINTN PackageListCount() const;
  const PackageListRecord *PackageList(EFI_HII_HANDLE Handle) const;

  // PCD: tokens the platform defines; a set of an undefined token fails with EFI_NOT_FOUND.
  BOOLEAN DefinePcd(UINTN Token, UINT32 Value);
  // FALSE when the token is not defined.
  BOOLEAN PcdValue(UINTN Token, UINT32 *Value) const;
  UINTN PcdSetCount(UINTN Token) const;
  UINT64 PcdSetSequence(UINTN Token) const;

  // ---- used by the service functions ----------------------------------------------------
  BOOLEAN TakeFailure(Service Which, EFI_STATUS *Status);
  PoolHeap &Pool() { return Heap; }
  void *AllocateForCaller(UINTN Size) { return Heap.Allocate(Size, PoolOwner::Client); }
  void *AllocateInternal(UINTN Size) { return Heap.Allocate(Size, PoolOwner::Core); }
  void FreeInternal(void *Buffer) { Heap.Free(Buffer, PoolOwner::Core); }
  void CountPoolType(EFI_MEMORY_TYPE Type) { ++PoolTypeCounts[Type]; }

  EFI_TPL RaiseTplTo(EFI_TPL NewTpl);
  void RestoreTplTo(EFI_TPL OldTpl);
  EFI_STATUS CreateEventRecord(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               void *NotifyContext, EFI_EVENT *Event);
  EFI_STATUS Signal(EFI_EVENT Event);
  EFI_STATUS Close(EFI_EVENT Event);
  EFI_STATUS Register(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration);
  EFI_STATUS Locate(const EFI_GUID *Protocol, void *Registration, void **Interface);
  EFI_STATUS Lookup(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);
  EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, void *Interface);
  EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *Interface);
  EFI_STATUS InstallPairs(EFI_HANDLE *Handle, const EFI_GUID *const *Protocols,
                          void *const *Interfaces, UINTN Count);
  EFI_STATUS UninstallPairs(EFI_HANDLE Handle, const EFI_GUID *const *Protocols,
                            void *const *Interfaces, UINTN Count);
  // LocateHandle by protocol or all handles (registrations are not searched by key here:
  // ByRegisterNotify answers EFI_UNSUPPORTED).
  EFI_STATUS LocateHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                           UINTN *BufferSize, EFI_HANDLE *Buffer) const;
  // LocateDevicePath: the handle with Protocol whose device path is the longest prefix of
  // *DevicePath (up to the end of an instance); *DevicePath moves past the matched nodes.
  EFI_STATUS LocateByDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                EFI_HANDLE *Device);

  HandleRecord *FindHandle(EFI_HANDLE Handle);
  const HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  EventRecord *FindEvent(EFI_EVENT Event);
  PackageListRecord *FindPackageList(EFI_HII_HANDLE Handle);
  PackageListRecord *NewPackageListRecord();
  void ReleasePackages(PackageListRecord &List);
  PackageListRecord *PackageListRecords() { return Lists; }
  PcdRecord *FindPcd(UINTN Token);
  UINT64 NextSequence() { return ++SequenceCounter; }

 private:
  void BuildTables();
  void InstallPlatformProtocols();
  void DispatchPending();
  void Notify(const EFI_GUID &Protocol);
  BOOLEAN DevicePathInUse(const void *DevicePath, const HandleRecord *Except) const;
  HandleRecord *NewHandle();
  void ReleaseHandleIfEmpty(HandleRecord *Handle);

  static DxeCore *ActiveCore;
  DxeCore *PreviousCore;

  PoolHeap Heap;
  VariableStore &Store;

  EFI_SYSTEM_TABLE System;
  EFI_BOOT_SERVICES Boot;
  EFI_RUNTIME_SERVICES Runtime;
  EFI_HII_DATABASE_PROTOCOL Database;
  EFI_HII_STRING_PROTOCOL Strings;
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL DevicePathUtilities;
  PCD_PROTOCOL Pcd;

  struct FailurePlan {
    UINT32 Skip;
    UINT32 Times;
    EFI_STATUS Status;
  };
  FailurePlan Failures[static_cast<UINT32>(Service::Count)] = {};
  UINTN CallCounts[static_cast<UINT32>(Service::Count)] = {};
  UINTN PoolTypeCounts[EfiMaxMemoryType] = {};

  EFI_TPL Tpl = TPL_APPLICATION;
  BOOLEAN Dispatching = FALSE;
  UINT64 SequenceCounter = 0;
  UINT64 SignalCounter = 0;

  HandleRecord Handles[kMaxHandles] = {};
  EventRecord Events[kMaxEvents] = {};
  RegistrationRecord Notifications[kMaxRegistrations] = {};
  PackageListRecord Lists[kMaxPackageLists] = {};
  PcdRecord PcdTokens[kMaxPcdTokens] = {};

  struct LoadedImageRecord {
    BOOLEAN InUse;
    EFI_HANDLE Handle;
    EFI_LOADED_IMAGE_PROTOCOL Protocol;
  };
  LoadedImageRecord Images[8] = {};
};

// Byte helpers shared by the core's parts (no C library in the freestanding reuse).
void CopyBytes(void *Destination, const void *Source, UINTN Length);
void ZeroBytes(void *Buffer, UINTN Length);
BOOLEAN SameBytes(const void *First, const void *Second, UINTN Length);
BOOLEAN SameGuid(const EFI_GUID &First, const EFI_GUID &Second);
UINTN Utf16Length(const CHAR16 *Text);
UINTN AsciiTextLength(const CHAR8 *Text);
// Size of a device path up to and including its end node; 0 when it is malformed or longer
// than Limit bytes.
UINTN DevicePathSize(const void *DevicePath, UINTN Limit = 4096);

// Service tables (defined in the part that implements them).
void FillMemoryServices(EFI_BOOT_SERVICES &Boot);
void FillEventServices(EFI_BOOT_SERVICES &Boot);
void FillProtocolServices(EFI_BOOT_SERVICES &Boot);
void FillDevicePathUtilities(EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Utilities);
void FillHiiDatabase(EFI_HII_DATABASE_PROTOCOL &Database);
void FillHiiString(EFI_HII_STRING_PROTOCOL &Strings);
void FillHiiConfigRouting(EFI_HII_CONFIG_ROUTING_PROTOCOL &Routing);
void FillPcd(PCD_PROTOCOL &Pcd);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Runtime);

}  // namespace dxe
