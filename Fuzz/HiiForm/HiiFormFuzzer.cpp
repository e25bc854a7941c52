// HiiFormInsertAfterLabel on arbitrary exported package lists.
//
// Input: two bytes of label number (the anchor), two bytes of form id, then the bytes that the
// HII database exports for the handle. The form set is always the settings form set; the
// insertion after the anchor is one text opcode.
//
// The database is a stand-in whose export is the input and whose update records the new
// list; pool memory is plain heap memory of exactly the requested size (Fuzz/Support), so
// that every read or write outside a buffer is caught by AddressSanitizer. Checked:
//   - the call returns (libFuzzer's timeout catches a hang) and no check fires;
//   - every pool buffer it allocated is freed again;
//   - the database is updated only on success, and success means it was updated;
//   - an updated list is the exported one grown by exactly the insertion, and it holds the
//     anchor immediately followed by the insertion.
#include <Fuzz/Support/HeapPool.h>
#include <Host/Machine/SimMachine.h>
#include <KeruPkg/cfgpanel/PlatformForms.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Database {
  const UINT8 *Export = nullptr;
  UINTN ExportSize = 0;
  bool Updated = false;
  std::vector<UINT8> NewList;
} TheDatabase;

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < TheDatabase.ExportSize) {
    *BufferSize = TheDatabase.ExportSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, TheDatabase.Export, TheDatabase.ExportSize);
  *BufferSize = TheDatabase.ExportSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  // Reading the whole length the list claims: a length beyond the buffer is out of bounds.
  const auto *Bytes = reinterpret_cast<const UINT8 *>(PackageList);
  TheDatabase.NewList.assign(Bytes, Bytes + PackageList->PackageLength);
  TheDatabase.Updated = true;
  return EFI_SUCCESS;
}

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "hiiform fuzz: %s\n", What);
  std::abort();
}

bool Contains(const std::vector<UINT8> &Haystack, const std::vector<UINT8> &Needle) {
  return std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) !=
         Haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static EFI_HII_DATABASE_PROTOCOL Protocol = [] {
    EFI_HII_DATABASE_PROTOCOL Table{};
    Table.ExportPackageLists = ExportPackageLists;
    Table.UpdatePackageList = UpdatePackageList;
    return Table;
  }();
  gBS = keru::fuzz::HeapBootServices();
  gHiiDatabase = &Protocol;
  // A database never exports nothing: a package list has at least its header.
  if (Size < 5) {
    return 0;
  }
  const UINT16 LabelNumber = static_cast<UINT16>(Data[0] | (Data[1] << 8));
  const EFI_FORM_ID FormId = static_cast<EFI_FORM_ID>(Data[2] | (Data[3] << 8));
  // Exactly the exported bytes, in a buffer of their own.
  const std::vector<UINT8> Exported(Data + 4, Data + Size);
  TheDatabase = {};
  TheDatabase.Export = Exported.data();
  TheDatabase.ExportSize = Exported.size();

  void *Handle = OpCodeHandleNew();
  if (Handle == nullptr || OpCodeEmitLabel(Handle, LabelNumber) == nullptr) {
    Fail("the opcode builder failed");
  }
  UINT8 Text[8] = {0, 0, 0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00};
  if (OpCodeEmit(Handle, Text, EFI_IFR_TEXT_OP, sizeof(Text), 0, 0) == nullptr) {
    Fail("the opcode builder failed");
  }
  const auto *Accumulator = static_cast<const OpCodeAccumulator *>(Handle);
  const std::vector<UINT8> Anchor(Accumulator->Bytes, Accumulator->Bytes + Accumulator->Used);
  const UINTN InsertionSize = sizeof(Text);
  const UINTN BuffersBefore = keru::fuzz::LivePoolBuffers().size();

  EFI_STATUS Status = EFI_SUCCESS;
  try {
    Status = HiiFormInsertAfterLabel(reinterpret_cast<EFI_HII_HANDLE>(0x1000),
                                     &PlatformSettingsGuid, FormId, Handle);
  } catch (const sim::DeadLoopReached &Stop) {
    std::fprintf(stderr, "console: %s\n", Stop.Console.c_str());
    Fail("a check failed");
  }
  if (keru::fuzz::LivePoolBuffers().size() != BuffersBefore) {
    Fail("pool buffers left allocated");
  }
  OpCodeHandleFree(Handle);
  if (!keru::fuzz::LivePoolBuffers().empty()) {
    Fail("the opcode handle left pool buffers allocated");
  }

  if (Status == EFI_SUCCESS) {
    if (!TheDatabase.Updated) {
      Fail("success without a database update");
    }
    UINT32 OldLength;
    std::memcpy(&OldLength, Exported.data() + 16, sizeof(OldLength));
    if (TheDatabase.NewList.size() != OldLength + InsertionSize) {
      Fail("the updated list is not the exported list grown by the insertion");
    }
    if (!Contains(TheDatabase.NewList, Anchor)) {
      Fail("the updated list lacks the anchor followed by the insertion");
    }
  } else if (TheDatabase.Updated) {
    Fail("the database was updated although the call failed");
  }
  return 0;
}
