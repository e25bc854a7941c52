#include "StatusLog.h"

#include <Guid/HandlerTable.h>
#include <Guid/MemoryLog.h>
#include <Pi/Hob.h>
#include <Pi/StatusCode.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace statuslog {

namespace {

constexpr std::size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr std::size_t kGuidHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr std::size_t kTableSlots = HandlerTableCapacity;

std::string Format(const char *Pattern, ...) __attribute__((format(printf, 1, 2)));
// The result holds at most 511 characters; longer text is cut.
std::string Format(const char *Pattern, ...) {
  char Buffer[512];
  va_list Arguments;
  va_start(Arguments, Pattern);
  std::vsnprintf(Buffer, sizeof(Buffer), Pattern, Arguments);
  va_end(Arguments);
  return Buffer;
}

template <typename T>
T Load(const std::vector<UINT8> &Image, std::size_t Offset) {
  T Value;
  // Copied bytewise, because an offset in the file need not suit the alignment of T. The caller
  // guarantees that sizeof(T) bytes are there.
  std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

// Asked only about the first HOB, to tell a file of another kind from a damaged list. Unknown
// types further on are accepted and skipped.
bool KnownHobType(UINT16 Type) {
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF:
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
    case EFI_HOB_TYPE_GUID_EXTENSION:
    case EFI_HOB_TYPE_FV:
    case EFI_HOB_TYPE_CPU:
    case EFI_HOB_TYPE_MEMORY_POOL:
    case EFI_HOB_TYPE_FV2:
    case EFI_HOB_TYPE_UEFI_CAPSULE:
    case EFI_HOB_TYPE_FV3:
    case EFI_HOB_TYPE_UNUSED:
    case EFI_HOB_TYPE_END_OF_HOB_LIST:
      return true;
    default:
      return false;
  }
}

// Offset counts from the start of the file, and Length includes the HOB's own header.
struct Hob {
  std::size_t Offset;
  UINT16 Type;
  UINT16 Length;
};

// The HOBs of the image up to the end HOB. Problem is empty when the list is sound.
struct Walk {
  // When there is a problem, these are the HOBs before it, and End stays 0.
  std::vector<Hob> Hobs;
  std::size_t End = 0;  // offset just past the end HOB
  std::string Problem;
};

// Steps from HOB to HOB by the length in each header: a first HOB of 0x38 bytes puts the second at
// offset 0x38. It stops at the end HOB or at the first HOB that breaks a rule, keeping those
// already accepted.
Walk WalkHobList(const std::vector<UINT8> &Image) {
  Walk Result;
  // Tested ahead of the loop, so that an empty file is called no HOB list instead of one that
  // lacks its end.
  if (Image.size() < kHeaderSize) {
    Result.Problem =
        Format("not a HOB list: %zu bytes, fewer than the 8 bytes of one HOB header", Image.size());
    return Result;
  }
  std::size_t Offset = 0;
  for (;;) {
    // Has to precede the header test, which would otherwise report a truncated HOB with 0 bytes
    // left.
    if (Offset == Image.size()) {
      Result.Problem =
          Format("the HOB list stops at offset 0x%zX without an end-of-HOB-list HOB (type 0xFFFF)",
                 Offset);
      return Result;
    }
    // Offset never passes the size of the image, so the subtraction cannot wrap.
    if (Image.size() - Offset < kHeaderSize) {
      Result.Problem = Format("truncated HOB at offset 0x%zX: %zu bytes left, a HOB header needs 8",
                              Offset, Image.size() - Offset);
      return Result;
    }
    const Hob Current = {Offset, Load<UINT16>(Image, Offset), Load<UINT16>(Image, Offset + 2)};
    const bool First = Offset == 0;
    if (First && !KnownHobType(Current.Type)) {
      Result.Problem = Format("not a HOB list: the first HOB has type 0x%04X, which is no HOB type",
                              Current.Type);
      return Result;
    }
    // The minimum also guarantees progress: a length of 0 would keep the loop at the same offset
    // forever.
    if (Current.Length < kHeaderSize || Current.Length % 8 != 0) {
      Result.Problem = Format(
          "%sHOB at offset 0x%zX (type 0x%04X) has length %u; a HOB is a multiple of 8 bytes, at "
          "least 8",
          First ? "not a HOB list: " : "", Offset, Current.Type, Current.Length);
      return Result;
    }
    // This bound is what lets the printers load fields of a HOB without checking the file size
    // again.
    if (Current.Length > Image.size() - Offset) {
      Result.Problem = Format(
          "HOB at offset 0x%zX (type 0x%04X) has length %u, which runs past the end of the file "
          "(%zu bytes left)",
          Offset, Current.Type, Current.Length, Image.size() - Offset);
      return Result;
    }
    // The end HOB is stored too, so it is part of the printed HOB count.
    Result.Hobs.push_back(Current);
    Offset += Current.Length;
    if (Current.Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Result.End = Offset;
      return Result;
    }
  }
}

bool IsGuidHob(const std::vector<UINT8> &Image, const Hob &Entry, const EFI_GUID &Name) {
  // The length test has to come before the comparison, because the name lies beyond the 8 bytes
  // that the walk guarantees.
  return Entry.Type == EFI_HOB_TYPE_GUID_EXTENSION && Entry.Length >= kGuidHeaderSize &&
         std::memcmp(Image.data() + Entry.Offset + __builtin_offsetof(EFI_HOB_GUID_TYPE, Name),
                     &Name, sizeof(EFI_GUID)) == 0;
}

// Prints one HandlerTable; returns false when it is unsound.
bool PrintHandlerTable(const std::vector<UINT8> &Image, const Hob &Entry, std::size_t Number,
                       const AddressNamer *Names, std::ostream &Out, std::string &Problem) {
  if (Entry.Length != sizeof(HandlerTableHob)) {
    Problem = Format("HandlerTable HOB at offset 0x%zX is %u bytes long, not %zu", Entry.Offset,
                     Entry.Length, sizeof(HandlerTableHob));
    return false;
  }
  const UINT64 Used =
      Load<UINT64>(Image, Entry.Offset + __builtin_offsetof(HandlerTableHob, NumberOfEntries));
  const std::size_t Shown =
      Used > HandlerTableCapacity ? HandlerTableCapacity : static_cast<std::size_t>(Used);
  std::size_t Registered = 0;
  for (std::size_t Slot = 0; Slot < Shown; ++Slot) {
    Registered +=
        Load<UINT64>(
            Image, Entry.Offset + __builtin_offsetof(HandlerTableHob, HandlerSlot) + 8 * Slot) != 0;
  }
  Out << Format(
      "Handler table %zu (HandlerTable HOB at offset 0x%zX): %zu of %zu slots used, %zu "
      "handler%s\n",
      Number, Entry.Offset, Shown, kTableSlots, Registered, Registered == 1 ? "" : "s");
  for (std::size_t Slot = 0; Slot < Shown; ++Slot) {
    const UINT64 Callback = Load<UINT64>(
        Image, Entry.Offset + __builtin_offsetof(HandlerTableHob, HandlerSlot) + 8 * Slot);
    if (Callback == 0) {
      Out << Format("  slot %2zu  (emptied)\n", Slot);
    } else {
      const std::string Name = Names != nullptr ? (*Names)(Callback) : "";
      Out << Format("  slot %2zu  0x%016llX%s%s\n", Slot, static_cast<unsigned long long>(Callback),
                    Name.empty() ? "" : "  ", Name.c_str());
    }
  }
  if (Used > HandlerTableCapacity) {
    Problem = Format("HandlerTable HOB at offset 0x%zX claims %llu used slots, more than its %zu",
                     Entry.Offset, static_cast<unsigned long long>(Used), kTableSlots);
    return false;
  }
  return true;
}

// Prints one MemoryLog ring, oldest record first; returns false when it is unsound.
bool PrintMemoryLog(const std::vector<UINT8> &Image, const Hob &Entry, std::ostream &Out,
                    std::string &Problem) {
  if (Entry.Length != sizeof(MemoryLogHob)) {
    Problem = Format("MemoryLog HOB at offset 0x%zX is %u bytes long, not %zu", Entry.Offset,
                     Entry.Length, sizeof(MemoryLogHob));
    return false;
  }
  const std::size_t Header = Entry.Offset + __builtin_offsetof(MemoryLogHob, PacketHeader);
  const UINT16 WrapCount =
      Load<UINT16>(Image, Header + __builtin_offsetof(MemoryLogPacketHeader, WrapCount));
  const UINT16 NextRecord =
      Load<UINT16>(Image, Header + __builtin_offsetof(MemoryLogPacketHeader, NextRecord));
  const UINT32 Capacity =
      Load<UINT32>(Image, Header + __builtin_offsetof(MemoryLogPacketHeader, RecordCapacity));
  if (Capacity == 0 || Capacity > MemoryLogRecordCapacity) {
    Problem = Format(
        "MemoryLog HOB at offset 0x%zX has a record capacity of %u; its record area holds 1 to %u",
        Entry.Offset, Capacity, MemoryLogRecordCapacity);
    return false;
  }
  if (NextRecord >= Capacity) {
    Problem = Format("MemoryLog HOB at offset 0x%zX has next record %u, outside its %u slots",
                     Entry.Offset, NextRecord, Capacity);
    return false;
  }

  // Until the first wrap only the slots before NextRecord hold reports.
  const UINT32 Count = WrapCount == 0 ? NextRecord : Capacity;
  const UINT32 Oldest = WrapCount == 0 ? 0 : NextRecord;
  Out << Format("Status code log (MemoryLog HOB at offset 0x%zX): %u record%s, oldest first\n",
                Entry.Offset, Count, Count == 1 ? "" : "s");
  Out << Format("  capacity %u, next record %u, wrapped %u times%s\n", Capacity, NextRecord,
                WrapCount, WrapCount == 0 ? "" : " (older records were overwritten)");
  if (Count == 0) {
    return true;
  }
  Out << Format("  %5s  %-10s  %-16s  %-10s  %-14s  %-16s  %-28s  %s\n", "#", "type", "kind",
                "value", "class", "subclass", "operation", "instance");
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const UINT32 Slot = (Oldest + Index) % Capacity;
    const std::size_t Record =
        Entry.Offset + __builtin_offsetof(MemoryLogHob, LogRecord) + sizeof(MemoryLogRecord) * Slot;
    const UINT32 Type = Load<UINT32>(Image, Record + __builtin_offsetof(MemoryLogRecord, Type));
    const UINT32 Value = Load<UINT32>(Image, Record + __builtin_offsetof(MemoryLogRecord, Value));
    const UINT32 Instance =
        Load<UINT32>(Image, Record + __builtin_offsetof(MemoryLogRecord, Instance));
    Out << Format("  %5u  0x%08X  %-16s  0x%08X  %-14s  %-16s  %-28s  %u\n", Index + 1, Type,
                  DescribeType(Type).c_str(), Value, DescribeClass(Value).c_str(),
                  DescribeSubclass(Value).c_str(), DescribeOperation(Type, Value).c_str(),
                  Instance);
  }
  return true;
}

}  // namespace

// The low byte selects the kind, and for errors the top byte adds the severity: 0x80000002 is
// "error (major)". Unlisted values are shown as numbers, so nothing in the log is hidden behind a
// word.
std::string DescribeType(UINT32 Type) {
  std::string Kind;
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      Kind = "progress";
      break;
    case EFI_ERROR_CODE:
      switch (Type & EFI_STATUS_CODE_SEVERITY_MASK) {
        case EFI_ERROR_MINOR:
          Kind = "error (minor)";
          break;
        case EFI_ERROR_MAJOR:
          Kind = "error (major)";
          break;
        case EFI_ERROR_UNRECOVERED:
          Kind = "error (unrecov.)";
          break;
        case EFI_ERROR_UNCONTAINED:
          Kind = "error (uncont.)";
          break;
        // An error without a severity is valid and gets no addition.
        case 0:
          Kind = "error";
          break;
        default:
          Kind = Format("error (sev 0x%02X)", Type >> 24);
          break;
      }
      // Errors leave here, since their upper bits were already read as a severity.
      return Kind;
    case EFI_DEBUG_CODE:
      Kind = "debug";
      break;
    default:
      return Format("unknown 0x%02X", Type & EFI_STATUS_CODE_TYPE_MASK);
  }
  // Progress and debug codes have no names for their upper bits here, so the text only says that
  // some are set: 0x80000001 gives "progress +flags". The raw type is printed in the column beside
  // it.
  if ((Type & ~EFI_STATUS_CODE_TYPE_MASK) != 0) {
    Kind += " +flags";
  }
  return Kind;
}

std::string DescribeClass(UINT32 Value) {
  switch (Value & EFI_STATUS_CODE_CLASS_MASK) {
    case EFI_COMPUTING_UNIT:
      return "computing unit";
    case EFI_PERIPHERAL:
      return "peripheral";
    case EFI_IO_BUS:
      return "I/O bus";
    case EFI_SOFTWARE:
      return "software";
    default:
      // The class is the top byte of the value, so 0x10000000 reads "class 0x10".
      return Format("class 0x%02X", Value >> 24);
  }
}

std::string DescribeSubclass(UINT32 Value) {
  static const char *const kSoftware[] = {"unspecified",    "SEC",
                                          "PEI core",       "PEI module",
                                          "DXE core",       "DXE driver",
                                          "runtime driver", "SMM driver",
                                          "application",    "OS loader",
                                          "EFI runtime",    "AL",
                                          "EBC exception",  "IA32 exception",
                                          "IPF exception",  "PEI service",
                                          "boot service",   "runtime service",
                                          "DXE service"};
  // The shift turns the second highest byte into an index. For 0x03030000 it is 3, "PEI module";
  // the order of the table above is therefore part of its meaning.
  const UINT32 Subclass = (Value & EFI_STATUS_CODE_SUBCLASS_MASK) >> 16;
  // The names hold for the software class alone, as other classes number their subclasses on their
  // own. The size test keeps higher numbers out of the table.
  if ((Value & EFI_STATUS_CODE_CLASS_MASK) == EFI_SOFTWARE && Subclass < std::size(kSoftware)) {
    return kSoftware[Subclass];
  }
  return Format("subclass 0x%02X", Subclass);
}

std::string DescribeOperation(UINT32 Type, UINT32 Value) {
  const UINT32 Operation = Value & EFI_STATUS_CODE_OPERATION_MASK;
  const char *Name = nullptr;
  // Class and subclass must both match, because the meaning of an operation number depends on
  // them. It depends on the type as well, hence the switch.
  if ((Value & (EFI_STATUS_CODE_CLASS_MASK | EFI_STATUS_CODE_SUBCLASS_MASK)) ==
      EFI_SOFTWARE_PEI_MODULE) {
    switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
      case EFI_PROGRESS_CODE:
        if (Operation == EFI_SW_PEI_PC_S3_BOOT_SCRIPT) {
          Name = "S3 boot script";
        } else if (Operation == EFI_SW_PEI_PC_OS_WAKE) {
          Name = "OS wake";
        }
        break;
      case EFI_ERROR_CODE:
        if (Operation == EFI_SW_PEI_EC_S3_BOOT_SCRIPT_ERROR) {
          Name = "S3 boot script error";
        } else if (Operation == EFI_SW_PEI_EC_S3_OS_WAKE_ERROR) {
          Name = "S3 OS wake error";
        } else if (Operation == EFI_SW_PEI_EC_S3_RESUME_FAILED) {
          Name = "S3 resume failed";
        }
        break;
      default:
        break;
    }
  }
  // The number is printed even when a name is known, so a record can be looked up either way.
  return Name == nullptr ? Format("0x%04X", Operation) : Format("0x%04X %s", Operation, Name);
}

int PrintStatusLog(const std::vector<UINT8> &Image, const std::string &Name, std::ostream &Out,
                   std::ostream &Err, const AddressNamer *Names) {
  const Walk List = WalkHobList(Image);
  int Status = kExitOk;
  auto Complain = [&](const std::string &Problem) {
    Err << Name << ": " << Problem << "\n";
    Status = kExitMalformed;
  };

  if (List.Problem.empty()) {
    Out << Format("HOB list: %zu HOBs in %zu bytes\n", List.Hobs.size(), List.End);
  } else if (!List.Hobs.empty()) {
    Out << Format("HOB list: %zu sound HOBs before offset 0x%zX\n", List.Hobs.size(),
                  List.Hobs.back().Offset + List.Hobs.back().Length);
  }

  std::size_t Tables = 0;
  std::size_t Logs = 0;
  for (const Hob &Entry : List.Hobs) {
    std::string Problem;
    if (Entry.Type == EFI_HOB_TYPE_GUID_EXTENSION && Entry.Length < kGuidHeaderSize) {
      Complain(Format(
          "GUID extension HOB at offset 0x%zX is %u bytes long, shorter than its 24-byte header",
          Entry.Offset, Entry.Length));
    } else if (IsGuidHob(Image, Entry, HandlerTableGuid)) {
      Out << "\n";
      if (!PrintHandlerTable(Image, Entry, ++Tables, Names, Out, Problem)) {
        Complain(Problem);
      }
    } else if (IsGuidHob(Image, Entry, MemoryLogGuid)) {
      Out << "\n";
      ++Logs;
      if (!PrintMemoryLog(Image, Entry, Out, Problem)) {
        Complain(Problem);
      }
    }
  }

  if (!List.Problem.empty()) {
    Complain(List.Problem);
    return Status;
  }
  if (Tables == 0) {
    Out << "\nNo handler table (HandlerTable HOB): the status code router did not run.\n";
  }
  if (Logs == 0) {
    Out << "\nNo status code log (MemoryLog HOB): the memory status code handler did not run.\n";
  }
  if (List.End < Image.size()) {
    Out << Format("\n%zu bytes after the end of the HOB list were not read.\n",
                  Image.size() - List.End);
  }
  return Status;
}

std::string ReadDump(const std::string &Path, std::vector<UINT8> &Image) {
  struct stat Facts;
  if (stat(Path.c_str(), &Facts) != 0) {
    return Format("cannot open it: %s", std::strerror(errno));
  }
  if (S_ISDIR(Facts.st_mode)) {
    return "is a directory, not a HOB list dump";
  }
  if (!S_ISREG(Facts.st_mode)) {
    return "is not a regular file (a HOB list dump is one)";
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return Format("cannot open it: %s", std::strerror(errno));
  }
  // Never more than the cap, whatever the size said: the file may grow while it is read.
  Image.resize(kMaxDumpBytes + 1);
  File.read(reinterpret_cast<char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  if (File.bad()) {
    return "cannot read it";
  }
  Image.resize(static_cast<std::size_t>(File.gcount()));
  if (Image.size() > kMaxDumpBytes) {
    return Format("is larger than %zu MiB; a HOB list dump is at most a few MiB",
                  kMaxDumpBytes >> 20);
  }
  return "";
}

int Main(int ArgumentCount, char **Arguments, std::ostream &Out, std::ostream &Err) {
  const char *Usage =
      "usage: statuslog [--images DIR] FILE\n"
      "Prints the status code log and the status code handler tables found in FILE, a saved PEI "
      "HOB list.\n"
      "--images DIR names each handler by its image and function, from the images in DIR and\n"
      "their debug twins (DIR/debug), at the test platform's load addresses.\n";
  std::vector<std::string> Rest(Arguments + 1, Arguments + ArgumentCount);
  if (Rest.size() == 1 && (Rest[0] == "-h" || Rest[0] == "--help")) {
    Out << Usage;
    return kExitOk;
  }
  std::string ImageDir;
  if (Rest.size() == 3 && Rest[0] == "--images") {
    ImageDir = Rest[1];
    Rest.erase(Rest.begin(), Rest.begin() + 2);
  }
  if (Rest.size() != 1 || Rest[0].empty() || Rest[0][0] == '-') {
    Err << Usage;
    return kExitUsage;
  }
  const std::string Path = Rest[0];
  std::vector<UINT8> Image;
  const std::string Problem = ReadDump(Path, Image);
  if (!Problem.empty()) {
    Err << "statuslog: " << Path << ": " << Problem << "\n";
    return kExitUsage;
  }
  if (ImageDir.empty()) {
    return PrintStatusLog(Image, "statuslog: " + Path, Out, Err);
  }
  const AddressNamer Names = ImageNamer(ImageDir);
  return PrintStatusLog(Image, "statuslog: " + Path, Out, Err, &Names);
}

}  // namespace statuslog
