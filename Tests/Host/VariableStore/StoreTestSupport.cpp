/*
 * Wraps the variable store's services for the tests, turning narrow names and byte vectors into
 * the pointers and sizes the services take. Start runs the store on the simulated flash and must
 * succeed before the other calls. List walks the names and reads each value through Get, giving
 * snapshots that tests compare.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace keru::test {

namespace {

void Collect(void *Context, const CHAR8 *Line) {
  static_cast<std::vector<std::string> *>(Context)->push_back(Line);
}

}  // namespace

// Each char is widened by itself, so names should be plain ASCII.
std::u16string Wide(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  for (; *Text != 0; ++Text) {
    Result.push_back(static_cast<char>(*Text));
  }
  return Result;
}

Bytes Value(UINT32 Number, UINTN Size) {
  Bytes Result(Size);
  for (UINTN Index = 0; Index < Size; ++Index) {
    // The first four bytes are Number, low byte first, and each later group of four adds one more
    // to every byte: Value(1024) is 00 04 00 00 01 05 01 01.
    Result[Index] = static_cast<UINT8>((Number >> (8 * (Index % 4))) + Index / 4);
  }
  return Result;
}

bool FlashStore::Start() {
  Report.clear();
  return varstore::Initialize(&State, Flash.Device(), Collect, &Report);
}

EFI_STATUS FlashStore::Set(const std::string &Name, const Bytes &Data, UINT32 Attributes,
                           const EFI_GUID &Vendor) {
  const std::u16string Text = Wide(Name);
  return varstore::SetVariable(&State, Text.c_str(), &Vendor, Attributes, Data.size(), Data.data());
}

EFI_STATUS FlashStore::Delete(const std::string &Name, const EFI_GUID &Vendor) {
  const std::u16string Text = Wide(Name);
  return varstore::SetVariable(&State, Text.c_str(), &Vendor, kNvBsRt, 0, nullptr);
}

EFI_STATUS FlashStore::Get(const std::string &Name, Bytes *Data, UINT32 *Attributes,
                           const EFI_GUID &Vendor) {
  const std::u16string Text = Wide(Name);
  UINTN Size = 0;
  EFI_STATUS Status = varstore::GetVariable(&State, Text.c_str(), &Vendor, nullptr, &Size, nullptr);
  // Success on a size of 0 means a variable without data; other errors return with Data untouched.
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_SUCCESS) {
    return Status;
  }
  Data->assign(Size, 0);
  Status = varstore::GetVariable(&State, Text.c_str(), &Vendor, Attributes, &Size, Data->data());
  Data->resize(Size);
  return Status;
}

Contents FlashStore::List() {
  Contents Found;
  CHAR16 Name[128] = {};
  EFI_GUID Vendor = {};
  for (;;) {
    // Reset on each pass because the call overwrites it, while Name and Vendor must stay as
    // returned: they mark the position in the walk.
    UINTN Size = sizeof(Name);
    const EFI_STATUS Status = varstore::GetNextVariableName(&State, &Size, Name, &Vendor);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    EXPECT_EQ(Status, EFI_SUCCESS);
    // EXPECT_EQ does not leave the function, so this break keeps a repeated error from looping
    // forever.
    if (Status != EFI_SUCCESS) {
      break;
    }
    Bytes Data;
    UINT32 Attributes = 0;
    EXPECT_EQ(Get(Narrow(Name), &Data, &Attributes, Vendor), EFI_SUCCESS);
    const auto Key = std::make_pair(Narrow(Name), Vendor.Data1);
    EXPECT_EQ(Found.count(Key), 0u) << "listed twice: " << Key.first;
    Found[Key] = {Attributes, Data};
  }
  return Found;
}

std::string FlashStore::ReportText() const {
  std::string Text;
  for (const std::string &Line : Report) {
    Text += Line + "\n";
  }
  return Text;
}

}  // namespace keru::test
