// The DXE double's platform configuration database: 32-bit tokens the platform defines.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

UINT32 EFIAPI PcdGet32(UINTN TokenNumber) {
  EFI_STATUS Ignored;
  Core().TakeFailure(Service::PcdGet32, &Ignored);
  PcdRecord *Record = Core().FindPcd(TokenNumber);
  return Record == nullptr ? 0 : Record->Value;
}

EFI_STATUS EFIAPI PcdSet32(UINTN TokenNumber, UINT32 Value) {
  DXE_INJECT(PcdSet32);
  PcdRecord *Record = Core().FindPcd(TokenNumber);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  Record->Value = Value;
  ++Record->SetCount;
  Record->Sequence = Core().NextSequence();
  return EFI_SUCCESS;
}

}  // namespace

void FillPcd(PCD_PROTOCOL &Pcd) {
  ZeroBytes(&Pcd, sizeof(Pcd));
  Pcd.Get32 = PcdGet32;
  Pcd.Set32 = PcdSet32;
}

PcdRecord *DxeCore::FindPcd(UINTN Token) {
  for (PcdRecord &Record : PcdTokens) {
    if (Record.InUse && Record.Token == Token) {
      return &Record;
    }
  }
  return nullptr;
}

BOOLEAN DxeCore::DefinePcd(UINTN Token, UINT32 Value) {
  if (PcdRecord *Existing = FindPcd(Token)) {
    Existing->Value = Value;
    return TRUE;
  }
  for (PcdRecord &Record : PcdTokens) {
    if (!Record.InUse) {
      Record = {TRUE, Token, Value, 0, 0};
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN DxeCore::PcdValue(UINTN Token, UINT32 *Value) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  if (Record == nullptr) {
    return FALSE;
  }
  *Value = Record->Value;
  return TRUE;
}

UINTN DxeCore::PcdSetCount(UINTN Token) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  return Record == nullptr ? 0 : Record->SetCount;
}

UINT64 DxeCore::PcdSetSequence(UINTN Token) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  return Record == nullptr ? 0 : Record->Sequence;
}

}  // namespace dxe
