// The variable store's start over arbitrary flash contents, then a write and a second start.
//
// Input: one flag byte, then the device's bytes from offset 0 (a 16 KiB device of two 8 KiB
// areas; bytes the input does not reach are erased). Flag bit 0: the area headers' checksums
// are recomputed, so that the records behind a mutated header get read too.
//
// The start must succeed (the device works), list every variable once, and take a new one
// (or answer EFI_OUT_OF_RESOURCES); a second start must find what the first left plus the
// new variable and write nothing. No access may leave the device.
#include <Host/VariableStore/StoreLayout.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT64 kDeviceSize = 16 * 1024;
constexpr UINT32 kBlockSize = 4096;
constexpr EFI_GUID kVendor = {
    0x7235c51c, 0x0c80, 0x4cab, {0x87, 0xac, 0x3b, 0x08, 0x4a, 0x63, 0x04, 0xb1}};

struct Flash {
  std::vector<UINT8> Bytes = std::vector<UINT8>(kDeviceSize, 0xFF);
  UINT64 Steps = 0;
};

Flash &Of(void *Context) {
  return *static_cast<Flash *>(Context);
}

void Inside(UINT64 Offset, UINT64 Length) {
  if (Offset > kDeviceSize || Length > kDeviceSize - Offset) {
    std::fprintf(stderr, "access outside the device: %llu + %llu\n",
                 static_cast<unsigned long long>(Offset), static_cast<unsigned long long>(Length));
    std::abort();
  }
}

bool Read(void *Context, UINT64 Offset, void *Buffer, UINT64 Length) {
  Inside(Offset, Length);
  std::memcpy(Buffer, Of(Context).Bytes.data() + Offset, Length);
  return true;
}

bool Program(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
  Inside(Offset, Length);
  Flash &Device = Of(Context);
  const auto *In = static_cast<const UINT8 *>(Data);
  bool Same = true;
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Device.Bytes[Offset + Index] &= In[Index];
    Same = Same && Device.Bytes[Offset + Index] == In[Index];
  }
  Device.Steps += Length;
  return Same;
}

bool Erase(void *Context, UINT64 Offset) {
  Inside(Offset, 1);
  Flash &Device = Of(Context);
  std::memset(Device.Bytes.data() + Offset - Offset % kBlockSize, 0xFF, kBlockSize);
  ++Device.Steps;
  return true;
}

using Contents = std::map<std::string, std::vector<UINT8>>;

std::string Key(const CHAR16 *Name, const EFI_GUID &Vendor) {
  std::string Text(reinterpret_cast<const char *>(&Vendor), sizeof(Vendor));
  for (; *Name != 0; ++Name) {
    Text.append(reinterpret_cast<const char *>(Name), sizeof(CHAR16));
  }
  return Text;
}

Contents List(varstore::Store &Store) {
  Contents Found;
  CHAR16 Name[varstore::kMaxNameLength + 1] = {};
  EFI_GUID Vendor = {};
  for (UINT32 Guard = 0;; ++Guard) {
    if (Guard > kDeviceSize / sizeof(varstore::RecordHeader)) {
      std::abort();  // more variables than records fit: the walk repeats itself
    }
    UINTN Size = sizeof(Name);
    const EFI_STATUS Status = varstore::GetNextVariableName(&Store, &Size, Name, &Vendor);
    if (Status == EFI_NOT_FOUND) {
      return Found;
    }
    if (Status != EFI_SUCCESS) {
      std::abort();
    }
    std::vector<UINT8> Data(varstore::kMaxDataSize);
    UINTN DataSize = Data.size();
    if (varstore::GetVariable(&Store, Name, &Vendor, nullptr, &DataSize, Data.data()) !=
        EFI_SUCCESS) {
      std::abort();
    }
    Data.resize(DataSize);
    if (!Found.emplace(Key(Name, Vendor), Data).second) {
      std::abort();  // listed twice
    }
  }
}

void FixAreaChecksums(Flash &Device) {
  for (UINT64 Base : {UINT64{0}, kDeviceSize / 2}) {
    varstore::AreaHeader Header;
    std::memcpy(&Header, Device.Bytes.data() + Base, sizeof(Header));
    Header.Checksum = varstore::AreaChecksum(Header);
    std::memcpy(Device.Bytes.data() + Base, &Header, sizeof(Header));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  Flash Device;
  std::memcpy(Device.Bytes.data(), Data + 1, Size - 1 < kDeviceSize ? Size - 1 : kDeviceSize);
  if ((Data[0] & 1) != 0) {
    FixAreaChecksums(Device);
  }
  const FlashDevice Ops = {&Device, kDeviceSize, kBlockSize, Read, Program, Erase};
  varstore::Store Store = {};
  if (!varstore::Initialize(&Store, Ops, nullptr, nullptr)) {
    std::abort();
  }
  Contents Expected = List(Store);
  const UINT8 Value[5] = {1, 2, 3, 4, 5};
  const EFI_STATUS Status =
      varstore::SetVariable(&Store, u"FuzzNewcomer", &kVendor, 7, sizeof(Value), Value);
  if (Status == EFI_SUCCESS) {
    Expected[Key(u"FuzzNewcomer", kVendor)] = std::vector<UINT8>(Value, Value + sizeof(Value));
  } else if (Status != EFI_OUT_OF_RESOURCES) {
    std::abort();
  }
  if (List(Store) != Expected) {
    std::abort();
  }
  const UINT64 Written = Device.Steps;
  if (!varstore::Initialize(&Store, Ops, nullptr, nullptr) || Device.Steps != Written ||
      List(Store) != Expected) {
    std::abort();
  }
  return 0;
}
