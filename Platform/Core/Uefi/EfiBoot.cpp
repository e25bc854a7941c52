/*
 * Boots a kernel file as an EFI application on top of the DXE core's tables. BootEfiApplication
 * lays out the memory map, puts its own page, pool and hand-over services into the boot services
 * table, adds the serial console and the initrd handle, then loads the file and calls its entry
 * point. The application calls back through that table until ExitBootServices accepts its map key.
 * Page allocations, typed pools and the key all rest on mMap, which must be initialized before the
 * services are used. Setup failures end in Fatal, so later steps can rely on earlier ones.
 */
#include "Uefi/EfiBoot.h"

#include "Images/Images.h"
#include "Images/PeLoader.h"
#include "Machine/Console.h"
#include "Machine/FwCfg.h"
#include "Machine/Interrupts.h"
#include "Machine/Memory.h"
#include "Machine/MemoryMaps.h"
#include "Uefi/RuntimeServices.h"

#include <Guid/Acpi.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleTextOut.h>

namespace keru::platform::uefi {
namespace {

constexpr UINT16 kSubsystemEfiApplication = 10;
constexpr UINTN kSetupInitSize = 0x260;  // the bzImage setup header's init_size

// Shared by the allocations made here for the kernel file and image and by those the application
// requests, so the map handed over accounts for both.
constinit EfiMemoryMap mMap;
// The DXE core's own pool functions, saved by FillBootServices before it replaces them. They are
// null until then, so SetLoadOptions and pools of boot services data need that call first.
EFI_ALLOCATE_POOL mHeapAllocatePool = nullptr;
// Set from the boot request and cleared by the first ExitBootServices, so the loader's retry is
// not disturbed again.
bool mStaleMapOnce = false;
EFI_FREE_POOL mHeapFreePool = nullptr;

// ---- memory ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                UINT64 *Memory) {
  return mMap.AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePages(UINT64 Memory, UINTN Pages) {
  return mMap.FreePages(Memory, Pages);
}

// The key returned here is the one ExitBootServices compares: a loader must not change the map
// between the two calls.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *Size, EFI_MEMORY_DESCRIPTOR *Map, UINTN *Key,
                               UINTN *DescriptorSize, UINT32 *Version) {
  return mMap.GetMemoryMap(Size, Map, Key, DescriptorSize, Version);
}

// Pools of a type other than boot services data are pages of that type, so that the memory
// map tells the operating system what each holds (the stub's LoaderData and ACPI reclaim
// pools outlive ExitBootServices); boot services data comes from the DXE heap, which the map
// types as such.
struct PagePool {
  // The header opens the pool's first page and takes 16 bytes (4 + 4 + 8), so the caller's buffer
  // starts at page offset 0x10 and FreePool can step back to it.
  UINT32 Magic;
  UINT32 Type;
  // FreePool is given only a pointer, while the map's FreePages needs a page count, so the count
  // travels with the pool.
  UINT64 Pages;
};
constexpr UINT32 kPagePoolMagic = 0x4C4F4F50;  // "POOL"

// The address alone tells the two kinds of pool apart; the end of the range is exclusive.
bool InHeap(const void *Buffer) {
  return (UINT64)Buffer >= kDxePoolBase && (UINT64)Buffer < kDxePoolBase + kDxePoolSize;
}

// Each pool outside the heap takes whole pages of its own, so even a few bytes cost 4 KiB; in
// return no page mixes two memory types.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  if (Type == EfiBootServicesData) {
    return mHeapAllocatePool(Type, Size, Buffer);
  }
  // The 1 GiB ceiling also keeps the rounding below from wrapping around for a huge Size, which
  // would yield a tiny page count.
  if (Buffer == nullptr || Size > 0x40000000) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounds up with the header included: 4080 bytes still fit one page (4080 + 16 = 4096), 4096
  // bytes need two, and a Size of 0 gets one page.
  const UINTN Pages = (Size + sizeof(PagePool) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  UINT64 Base = 0;
  const EFI_STATUS Status = mMap.AllocatePages(AllocateAnyPages, Type, Pages, &Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *reinterpret_cast<PagePool *>(Base) = {kPagePoolMagic, Type, Pages};
  *Buffer = reinterpret_cast<UINT8 *>(Base) + sizeof(PagePool);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void *Buffer) {
  // Linux's stub frees the handle buffer it never got when no PCI I/O handle exists.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Heap buffers carry no PagePool header, so they must be sorted out before the code below looks
  // for one.
  if (InHeap(Buffer)) {
    return mHeapFreePool(Buffer);
  }
  const UINT64 Base = (UINT64)Buffer - sizeof(PagePool);
  // Alignment is tested first, so the header is read only at a page start. A buffer at 0x100010
  // leads to 0x100000 and passes; one at 0x100020 leads to 0x100010 and is refused unread.
  if (Base % EFI_PAGE_SIZE != 0 || reinterpret_cast<PagePool *>(Base)->Magic != kPagePoolMagic) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Pages = reinterpret_cast<PagePool *>(Base)->Pages;
  // With the mark gone, freeing the same pointer again fails the check above as long as the page
  // has not been written anew.
  reinterpret_cast<PagePool *>(Base)->Magic = 0;
  return mMap.FreePages(Base, Pages);
}

// ---- images and the hand-over -------------------------------------------------------------

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  if (mStaleMapOnce) {
    // A page taken as a timer's notification might take one: the caller's key is stale.
    mStaleMapOnce = false;
    UINT64 Page = 0;
    mMap.AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page);
    Log("ExitBootServices: the map changed since the caller's GetMemoryMap (a page at 0x%llX)\n",
        Page);
  }
  // Nothing has been torn down yet, so a refused caller still has its boot services and can call
  // GetMemoryMap and try again.
  if (MapKey != mMap.MapKey()) {
    Log("ExitBootServices: map key %llu, the map is at %llu: EFI_INVALID_PARAMETER\n",
        (UINT64)MapKey, (UINT64)mMap.MapKey());
    return EFI_INVALID_PARAMETER;
  }
  // As at the legacy hand-over: the watchdog's timer stopped, interrupts off, LINT pins in
  // virtual wire mode.
  InterruptsHandOver();
  // Clears the console and boot services pointers in the system table and switches the variable
  // store to its runtime rules. Log still works afterwards because it is called directly, not
  // through ConOut.
  EnterRuntime();
  Log("ExitBootServices: the map of %llu descriptors handed over, boot services gone\n",
      (UINT64)mMap.Count());
  return EFI_SUCCESS;
}

// Fatal ends the run, which is why a function with a status result has no return statement.
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS ExitStatus, UINTN, CHAR16 *) {
  Fatal("the EFI application called Exit with status 0x%llX", ExitStatus);
}

// Slots of services the platform does not provide: a call is reported, not a crash.
constexpr const char *kUnprovided[] = {"SetTimer",
                                       "WaitForEvent",
                                       "CheckEvent",
                                       "ReinstallProtocolInterface",
                                       "LoadImage",
                                       "StartImage",
                                       "UnloadImage",
                                       "GetNextMonotonicCount",
                                       "Stall",
                                       "SetWatchdogTimer",
                                       "ConnectController",
                                       "DisconnectController",
                                       "OpenProtocol",
                                       "CloseProtocol",
                                       "OpenProtocolInformation",
                                       "ProtocolsPerHandle",
                                       "LocateHandleBuffer",
                                       "CalculateCrc32",
                                       "CopyMem",
                                       "SetMem",
                                       "CreateEventEx"};
// A call through an empty slot would not say which service was meant. One instance per index gives
// each slot its own function, and the index picks the name to log.
template <int Index>
EFI_STATUS EFIAPI Unprovided() {
  Log("EFI boot: %s called, which the platform does not provide: EFI_UNSUPPORTED\n",
      kUnprovided[Index]);
  return EFI_UNSUPPORTED;
}

// Replaces the services this code implements, then fills the listed slots that are still null with
// reporting stubs.
void FillBootServices(EFI_BOOT_SERVICES &Boot) {
  // Must be read before the two slots are overwritten below: afterwards they hold this code's own
  // functions, and a request for boot services data would call itself without end.
  mHeapAllocatePool = Boot.AllocatePool;
  mHeapFreePool = Boot.FreePool;
  Boot.AllocatePages = AllocatePages;
  Boot.FreePages = FreePages;
  Boot.GetMemoryMap = GetMemoryMap;
  Boot.AllocatePool = AllocatePool;
  Boot.FreePool = FreePool;
  Boot.InstallConfigurationTable = InstallConfigurationTable;
  Boot.ExitBootServices = ExitBootServices;
  Boot.Exit = Exit;
  // Same order as kUnprovided, since position is the only link between a slot and its name:
  // SetTimer is index 0 in both, CreateEventEx index 20.
  void **Slots[] = {&Boot.SetTimer,
                    &Boot.WaitForEvent,
                    &Boot.CheckEvent,
                    &Boot.ReinstallProtocolInterface,
                    &Boot.LoadImage,
                    &Boot.StartImage,
                    &Boot.UnloadImage,
                    &Boot.GetNextMonotonicCount,
                    &Boot.Stall,
                    &Boot.SetWatchdogTimer,
                    &Boot.ConnectController,
                    &Boot.DisconnectController,
                    &Boot.OpenProtocol,
                    &Boot.CloseProtocol,
                    &Boot.OpenProtocolInformation,
                    &Boot.ProtocolsPerHandle,
                    &Boot.LocateHandleBuffer,
                    &Boot.CalculateCrc32,
                    &Boot.CopyMem,
                    &Boot.SetMem,
                    &Boot.CreateEventEx};
  // Catches an entry added to one list only. It compares lengths, not order, so two swapped
  // entries would still compile and log the wrong name.
  static_assert(sizeof(Slots) / sizeof(Slots[0]) == sizeof(kUnprovided) / sizeof(kUnprovided[0]));
  using Stub = EFI_STATUS(EFIAPI *)();
  static constexpr Stub kStubs[] = {Unprovided<0>,  Unprovided<1>,  Unprovided<2>,  Unprovided<3>,
                                    Unprovided<4>,  Unprovided<5>,  Unprovided<6>,  Unprovided<7>,
                                    Unprovided<8>,  Unprovided<9>,  Unprovided<10>, Unprovided<11>,
                                    Unprovided<12>, Unprovided<13>, Unprovided<14>, Unprovided<15>,
                                    Unprovided<16>, Unprovided<17>, Unprovided<18>, Unprovided<19>,
                                    Unprovided<20>};
  for (UINTN Index = 0; Index < sizeof(Slots) / sizeof(Slots[0]); ++Index) {
    // A service the DXE core already provides keeps its function.
    if (*Slots[Index] == nullptr) {
      *Slots[Index] = reinterpret_cast<void *>(kStubs[Index]);
    }
  }
}

// ---- the console's text output: the serial log --------------------------------------------

EFI_SIMPLE_TEXT_OUTPUT_MODE mConOutMode = {1, 0, 0x07, 0, 0, FALSE};

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}
// Turns UCS-2 into 8-bit text and logs it in pieces of at most 256 characters. "Hi" with CR and LF
// goes out once as "Hi" with LF; 300 plain characters go out as 256 and then 44; an empty string
// logs nothing.
EFI_STATUS EFIAPI TextOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // 256 characters and the terminating NUL.
  char Text[257];
  UINTN Length = 0;
  for (const CHAR16 *At = String; *At != 0; ++At) {
    if (*At != u'\r') {
      // Each unit kept yields exactly one byte, so Length grows by one at most: 0x41 becomes 'A',
      // 0x2502 becomes '?'.
      Text[Length++] = *At < 0x80 ? (char)*At : '?';
    }
    // Tested for a dropped carriage return as well: a string that ends in one would otherwise
    // leave its last piece unlogged. Reading At[1] is in bounds because At[0] is not the
    // terminator.
    if (Length == sizeof(Text) - 1 || At[1] == 0) {
      Text[Length] = '\0';
      Log("%s", Text);
      Length = 0;
    }
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                                UINTN *Rows) {
  // The mode is judged first: mode 1 gives EFI_UNSUPPORTED even with null pointers, mode 0 with a
  // null pointer gives EFI_INVALID_PARAMETER.
  if (Mode != 0 || Columns == nullptr || Rows == nullptr) {
    return Mode != 0 ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
// Attribute and cursor calls only record their values in mConOutMode, where a caller can read them
// back through the protocol's Mode pointer; the log output does not change.
EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  mConOutMode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  mConOutMode.CursorColumn = (INT32)Column;
  mConOutMode.CursorRow = (INT32)Row;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Visible) {
  mConOutMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// Filled by position, so the entries must keep the protocol's member order.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mConOut = {
    TextReset,        TextOutput, TextTest,      TextQueryMode,    TextSetMode,
    TextSetAttribute, TextClear,  TextSetCursor, TextEnableCursor, &mConOutMode};

// ---- the initial root file system: LoadFile2 on Linux's initrd media device path ------------

#pragma pack(push, 1)
struct InitrdDevicePath {
  // Packed because a device path is walked by adding node lengths: the end node must lie exactly
  // 20 bytes (a 4-byte header and a 16-byte GUID) after the start.
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
constinit InitrdDevicePath mInitrdPath = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     gLinuxEfiInitrdMediaGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

// Serves the usual pair of calls, one to learn the size and one to fetch the data. The file is
// looked up each time, so nothing is remembered between them.
EFI_STATUS EFIAPI LoadInitrd(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *,
                             BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BootPolicy) {
    return EFI_UNSUPPORTED;
  }
  FwCfgFile File{};
  if (!FwCfgFind("opt/keru/initramfs", &File)) {
    return EFI_NOT_FOUND;
  }
  // For a file of 5,000,000 bytes, a null Buffer or a size of 4096 reads nothing and returns
  // 5,000,000 through BufferSize.
  if (Buffer == nullptr || *BufferSize < File.Size) {
    *BufferSize = File.Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Straight from the device into the caller's buffer.
  if (!FwCfgRead(File.Select, Buffer, File.Size)) {
    return EFI_DEVICE_ERROR;
  }
  *BufferSize = File.Size;
  Log("LoadFile2: the initramfs, %u KiB, read into 0x%llX\n", File.Size >> 10, (UINT64)Buffer);
  return EFI_SUCCESS;
}

EFI_LOAD_FILE2_PROTOCOL mInitrd = {LoadInitrd};

void InstallInitrd(dxe::DxeCore &Core) {
  EFI_HANDLE Handle = nullptr;
  // The null handle asks for a new one; the second call passes the handle received here, so that
  // both protocols sit on it and a search by device path finds the LoadFile2 beside it.
  EFI_STATUS Status = Core.InstallProtocol(&Handle, gEfiDevicePathProtocolGuid, &mInitrdPath);
  if (!EFI_ERROR(Status)) {
    Status = Core.InstallProtocol(&Handle, gEfiLoadFile2ProtocolGuid, &mInitrd);
  }
  if (EFI_ERROR(Status)) {
    Fatal("the initrd's LoadFile2 handle not installed (0x%llX)", Status);
  }
}

// ---- the application ----------------------------------------------------------------------

struct LoadedFile {
  UINT8 *Bytes;
  UINT32 Size;
};

// The pages belong to the caller, and BootEfiApplication frees them with the same rounding of Size
// once the file is no longer read.
LoadedFile ReadKernelFile() {
  FwCfgFile File{};
  // The minimum of 0x1000 bytes also serves the code that follows: the fixed-offset read of
  // init_size stays inside the file, and File.Size - 0x200 in LoadApplication cannot go below
  // zero.
  if (!FwCfgFind("opt/keru/vmlinuz", &File) || File.Size < 0x1000) {
    Fatal("no kernel file from the harness (fw_cfg opt/keru/vmlinuz)");
  }
  UINT64 Address = 0;
  if (EFI_ERROR(mMap.AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                   (File.Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE, &Address)) ||
      !FwCfgRead(File.Select, (void *)Address, File.Size)) {
    Fatal("the kernel file (%u bytes) not read into memory", File.Size);
  }
  return {(UINT8 *)Address, File.Size};
}

// Places the image in fresh pages at whatever address the map offers; the file itself stays
// untouched for CheckKernelSlot.
LoadedImage LoadApplication(const LoadedFile &File) {
  const UINT32 PeOffset = pe::Read32(File.Bytes + pe::kDosNewHeader);
  // Leaves at least 0x200 bytes after the offset for the header fields: a file of 0x1000 bytes
  // accepts offsets up to 0xE00.
  if (PeOffset > File.Size - 0x200) {
    Fatal("the kernel file has no PE header");
  }
  const UINT32 ImageSize =
      pe::Read32(File.Bytes + PeOffset + pe::kOptionalHeader + pe::kOptSizeOfImage);
  // An image of 0x2345 bytes takes 3 pages, and the loader is told of the full 0x3000.
  const UINTN Pages = (ImageSize + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  UINT64 Base = 0;
  // The same type is reported as ImageCodeType in the loaded image protocol.
  if (EFI_ERROR(mMap.AllocatePages(AllocateAnyPages, EfiLoaderCode, Pages, &Base))) {
    Fatal("no room for the %u-byte image of the kernel", ImageSize);
  }
  const LoadRequest Request{
      File.Bytes, File.Size, (UINT8 *)Base, Base, Pages * EFI_PAGE_SIZE, kSubsystemEfiApplication};
  const LoadedImage Loaded = LoadPeImage(Request);
  if (Loaded.Status != LoadStatus::Loaded) {
    Fatal("the kernel refused by the loader: %s (found 0x%llX, expected 0x%llX)",
          DescribeLoadStatus(Loaded.Status), Loaded.Found, Loaded.Expected);
  }
  Log("kernel: EFI application (PE32+, subsystem 10), %u KiB file at 0x%llX -> 0x%llX..0x%llX, "
      "%u sections, PE entry at +0x%llX\n",
      File.Size >> 10, (UINT64)File.Bytes, Loaded.Base, Loaded.Base + Loaded.Size,
      Loaded.SectionCount, Loaded.Entry - Loaded.Base);
  return Loaded;
}

// The command line as LoadOptions: UCS-2, NUL-terminated, in boot services pool.
void SetLoadOptions(EFI_LOADED_IMAGE_PROTOCOL &Image, const char *CommandLine) {
  UINTN Length = 0;
  while (CommandLine[Length] != '\0') {
    ++Length;
  }
  CHAR16 *Options = nullptr;
  if (EFI_ERROR(mHeapAllocatePool(EfiBootServicesData, (Length + 1) * sizeof(CHAR16),
                                  (void **)&Options))) {
    Fatal("no pool for the load options");
  }
  // Runs up to and including Length to copy the NUL. The cast keeps bytes from 0x80 up from being
  // sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9. A three-character line takes 8 bytes.
  for (UINTN Index = 0; Index <= Length; ++Index) {
    Options[Index] = (UINT8)CommandLine[Index];
  }
  Image.LoadOptions = Options;
  Image.LoadOptionsSize = (UINT32)((Length + 1) * sizeof(CHAR16));
}

// The stub places the kernel in the lowest free slot at or above 16 MiB without checking
// that one exists: the map must hold it.
void CheckKernelSlot(const LoadedFile &File) {
  const UINT32 InitSize = ReadAt<UINT32>((UINTN)File.Bytes + kSetupInitSize);
  // Rounds up to whole 2 MiB units: an init_size of 0x02345000 becomes 0x02400000, or 36 MiB.
  const UINT64 Bytes = (InitSize + kKernelSlotAlignment - 1) & ~(kKernelSlotAlignment - 1);
  const UINT64 Slot =
      mMap.LowestFreeSlot(Bytes, kKernelSlotAlignment, kKernelSlotMinimum, kKernelSlotLimit);
  // Zero can stand for "none", since a real slot starts at 16 MiB or higher.
  if (Slot == 0) {
    Fatal(
        "the memory map holds no 2 MiB-aligned %llu MiB of free memory between 16 and 512 MiB "
        "for the kernel (init_size %u KiB): the EFI stub would decompress it through an unset "
        "pointer",
        Bytes >> 20, InitSize >> 10);
  }
  Log("memory map: %llu descriptors; the stub's kernel slot 0x%llX..0x%llX (init_size %u KiB)\n",
      (UINT64)mMap.Count(), Slot, Slot + Bytes, InitSize >> 10);
}

void LogMemoryMap() {
  static constexpr const char *kTypes[] = {
      "reserved",     "loader code",  "loader data", "boot code", "boot data",
      "runtime code", "runtime data", "free",        "unusable",  "ACPI reclaim",
      "ACPI NVS",     "MMIO",         "MMIO ports",  "PAL code",  "persistent"};
  for (UINTN Index = 0; Index < mMap.Count(); ++Index) {
    const EFI_MEMORY_DESCRIPTOR &Range = mMap.At(Index);
    // The end is printed as the last byte, not the one after it: two pages at 0x1000 show as
    // 0x1000-0x2FFF. A type beyond the table prints "?".
    Log("efi map: 0x%09llX-0x%09llX %s%s\n", Range.PhysicalStart,
        Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE - 1,
        Range.Type < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[Range.Type] : "?",
        (Range.Attribute & EFI_MEMORY_RUNTIME) != 0 ? " (runtime)" : "");
  }
}

}  // namespace

// Standard error shares the handle and protocol of standard output, so both end in the same log.
// EnterRuntime later clears these pointers again.
void ConnectBootServices(dxe::DxeCore &Core) {
  EFI_HANDLE ConOutHandle = nullptr;
  if (EFI_ERROR(Core.InstallProtocol(&ConOutHandle, gEfiSimpleTextOutProtocolGuid, &mConOut))) {
    Fatal("the console's text output not installed");
  }
  FillBootServices(*Core.BootServices());
  RuntimeArea &Runtime = Area();
  Runtime.System.BootServices = Core.BootServices();
  Runtime.System.ConsoleOutHandle = ConOutHandle;
  Runtime.System.ConOut = &mConOut;
  Runtime.System.StandardErrorHandle = ConOutHandle;
  Runtime.System.StdErr = &mConOut;
}

void BootEfiApplication(const EfiBootRequest &Request) {
  dxe::DxeCore &Core = *Request.Core;
  // Comes first because the services connected next, and the file and image allocations after
  // them, all draw on this map.
  mMap.Initialize(Request.RamBytes, Request.Q35);
  mStaleMapOnce = Request.StaleMapOnce;
  ConnectBootServices(Core);
  // Writes into the runtime area, which InitializeRuntimeArea must have set up earlier; running
  // that afterwards would wipe the entry.
  if (EFI_ERROR(InstallConfigurationTable(&gEfiAcpi20TableGuid, (void *)Request.Rsdp))) {
    Fatal("the ACPI configuration table not installed");
  }
  // Linux prefers the GOP whose handle is a console output device.
  EFI_HANDLE Gop = Request.GopHandle;
  // A marker only: the GUID goes on the existing GOP handle with no interface behind it.
  if (EFI_ERROR(Core.InstallProtocol(&Gop, gEfiConsoleOutDeviceGuid, nullptr))) {
    Fatal("the GOP handle not marked as a console output device");
  }
  InstallInitrd(Core);

  const LoadedFile File = ReadKernelFile();
  const LoadedImage Loaded = LoadApplication(File);
  EFI_HANDLE Handle = Core.LoadImage();
  EFI_LOADED_IMAGE_PROTOCOL *Image = Core.LoadedImage(Handle);
  if (Image == nullptr) {
    Fatal("the DXE core has no room for the kernel's image handle");
  }
  Image->SystemTable = &Area().System;
  Image->ImageBase = (void *)Loaded.Base;
  Image->ImageSize = Loaded.Size;
  Image->ImageCodeType = EfiLoaderCode;
  Image->ImageDataType = EfiLoaderData;
  SetLoadOptions(*Image, Request.CommandLine);
  // Must run before the file's pages are freed, because it reads init_size from them.
  CheckKernelSlot(File);
  // The file is not needed once placed.
  mMap.FreePages((UINT64)File.Bytes, (File.Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
  LogMemoryMap();
  Log("command line: %s\n", Request.CommandLine);
  Log("entering the kernel's EFI stub at 0x%llX (image handle 0x%llX, system table 0x%llX)\n",
      Loaded.Entry, (UINT64)Handle, (UINT64)&Area().System);
  // The entry point receives the image handle and the system table, in that order. After a
  // successful boot control does not come back here, so a return of whatever status is fatal.
  const EFI_STATUS Status =
      CallImage("the EFI stub", (const void *)Loaded.Entry, (UINT64)Handle, (UINT64)&Area().System);
  Fatal("the EFI stub returned 0x%llX", Status);
}

}  // namespace keru::platform::uefi
