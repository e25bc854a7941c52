// keru-vars over the store code: a file read into a flash in memory, the store started on it.
#include <Tools/VarStore/VarsTool.h>

#include <Host/VariableStore/VariableStore.h>
#include <Uefi/SystemTable.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <utility>

namespace keru::vars {

namespace {

constexpr UINT64 kFileSize = varstore::kPlatformFlashSize;
constexpr UINT32 kBlockSize = 4096;
constexpr UINT32 kPlatformConfigAttributes = 7;
constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235c51c, 0x0c80, 0x4cab, {0x87, 0xac, 0x3b, 0x08, 0x4a, 0x63, 0x04, 0xb1}};
constexpr char kUsage[] =
    "usage: keru-vars FILE                    list the variables and the store's state\n"
    "       keru-vars --reset FILE            blank the file (made when missing)\n"
    "       keru-vars --seed WIDTHxHEIGHT FILE  a store holding that resolution choice\n";

// The file's bytes as a flash: programs AND, erases set a block to 0xFF.
struct MemoryFlash {
  std::vector<UINT8> Bytes;

  static MemoryFlash &Of(void *Context) { return *static_cast<MemoryFlash *>(Context); }
  static bool Fits(void *Context, UINT64 Offset, UINT64 Length) {
    const UINT64 Size = Of(Context).Bytes.size();
    return Offset <= Size && Length <= Size - Offset;
  }
  static bool Read(void *Context, UINT64 Offset, void *Buffer, UINT64 Length) {
    if (!Fits(Context, Offset, Length))
      return false;
    std::memcpy(Buffer, Of(Context).Bytes.data() + Offset, Length);
    return true;
  }
  static bool Program(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
    if (!Fits(Context, Offset, Length))
      return false;
    const auto *In = static_cast<const UINT8 *>(Data);
    bool Same = true;
    for (UINT64 Index = 0; Index < Length; ++Index) {
      UINT8 &Byte = Of(Context).Bytes[Offset + Index];
      Byte &= In[Index];
      Same = Same && Byte == In[Index];
    }
    return Same;
  }
  static bool Erase(void *Context, UINT64 Offset) {
    if (!Fits(Context, Offset, 1))
      return false;
    const UINT64 Base = Offset - Offset % kBlockSize;
    std::memset(Of(Context).Bytes.data() + Base, 0xFF, kBlockSize);
    return true;
  }
  FlashDevice Device() { return {this, Bytes.size(), kBlockSize, Read, Program, Erase}; }
};

void Collect(void *Context, const CHAR8 *Line) {
  static_cast<std::vector<std::string> *>(Context)->push_back(Line);
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string NameText(const CHAR16 *Name) {
  std::string Text;
  for (; *Name != 0; ++Name) {
    Text.push_back(*Name >= 0x20 && *Name < 0x7F ? static_cast<char>(*Name) : '?');
  }
  return Text;
}

std::string AttributeText(UINT32 Attributes) {
  std::string Names;
  const std::pair<UINT32, const char *> Known[] = {
      {EFI_VARIABLE_NON_VOLATILE, "non-volatile"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "boot services"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "runtime"}};
  for (const auto &[Bit, Name] : Known) {
    if ((Attributes & Bit) != 0) {
      Names += (Names.empty() ? "" : ", ") + std::string(Name);
    }
  }
  std::ostringstream Text;
  Text << "0x" << std::hex << Attributes << " (" << Names << ")";
  return Text.str();
}

void HexDump(std::ostream &Out, const std::vector<UINT8> &Data) {
  for (size_t Row = 0; Row < Data.size(); Row += 16) {
    Out << "      " << std::setw(4) << std::setfill('0') << std::hex << Row << ":";
    for (size_t Index = Row; Index < Data.size() && Index < Row + 16; ++Index) {
      Out << ' ' << std::setw(2) << static_cast<unsigned>(Data[Index]);
    }
    Out << std::dec << std::setfill(' ') << '\n';
  }
}

// Reads FILE whole; false (with the reason in Why) when it cannot be read or is no
// variables file by its size.
bool ReadFile(const std::string &Path, std::vector<UINT8> &Bytes, std::string &Why) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Why = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  if (Bytes.size() == kFileSize) {
    return true;
  }
  const bool StartsAsAStore = Bytes.size() >= 8 && std::memcmp(Bytes.data(), "KERUVARS", 8) == 0;
  std::ostringstream Text;
  if (StartsAsAStore && Bytes.size() < kFileSize) {
    Text << "truncated: " << Bytes.size() << " bytes of a " << kFileSize << "-byte variables file";
  } else {
    Text << "wrong size: " << Bytes.size() << " bytes, a variables file has " << kFileSize;
  }
  Why = Text.str();
  return false;
}

int List(const std::string &Path, std::ostream &Out, std::ostream &Err) {
  MemoryFlash Flash;
  std::string Why;
  if (!ReadFile(Path, Flash.Bytes, Why)) {
    Err << "keru-vars: " << Path << ": " << Why << "\n";
    return 1;
  }
  bool Blank = true;
  for (UINT8 Byte : Flash.Bytes) {
    Blank = Blank && Byte == 0xFF;
  }
  if (Blank) {
    Out << Path << ": a blank store (every byte 0xFF): no variables; the core formats it at its "
        << "first start\n";
    return 0;
  }
  varstore::Store Store = {};
  std::vector<std::string> Report;
  const bool Ready = varstore::Initialize(&Store, Flash.Device(), Collect, &Report);
  if (!Ready || Store.Formatted) {
    Err << "keru-vars: " << Path << ": not a variable store";
    for (const std::string &Line : Report) {
      const size_t From = Line.find("(area 0: ");
      const size_t To = Line.find("): formatting");
      if (From != std::string::npos && To != std::string::npos) {
        Err << " " << Line.substr(From, To + 1 - From);
      }
    }
    Err << "\n";
    return 1;
  }
  const varstore::Figures Figures = varstore::Describe(Store);
  Out << Path << ": variable store, area " << Figures.ActiveArea << " current\n";
  Out << "  records: " << Figures.LiveRecords + Figures.DeadRecords << " (" << Figures.LiveRecords
      << " live, " << Figures.DeadRecords << " obsolete)\n";
  Out << "  free: " << Figures.FreeBytes << " bytes, reclaimable: " << Figures.ReclaimableBytes
      << " bytes\n";
  Out << "  last reclaim: ";
  if (Figures.Generation == 0) {
    Out << "none since the store was formatted\n";
  } else {
    Out << "number " << Figures.Generation << " since the store was formatted\n";
  }
  // What a start would repair: every line but the closing figures.
  if (Report.size() > 1) {
    Out << "  a start would repair:\n";
    for (size_t Index = 0; Index + 1 < Report.size(); ++Index) {
      Out << "    " << Report[Index].substr(std::strlen("variable store: ")) << "\n";
    }
  }
  Out << "variables: " << Figures.LiveRecords << "\n";
  CHAR16 Name[varstore::kMaxNameLength + 1] = {};
  EFI_GUID Vendor = {};
  for (;;) {
    UINTN NameSize = sizeof(Name);
    if (varstore::GetNextVariableName(&Store, &NameSize, Name, &Vendor) != EFI_SUCCESS) {
      break;
    }
    std::vector<UINT8> Data(varstore::kMaxDataSize);
    UINTN DataSize = Data.size();
    UINT32 Attributes = 0;
    if (varstore::GetVariable(&Store, Name, &Vendor, &Attributes, &DataSize, Data.data()) !=
        EFI_SUCCESS) {
      continue;
    }
    Data.resize(DataSize);
    Out << "  \"" << NameText(Name) << "\" " << GuidText(Vendor) << "\n";
    Out << "    attributes " << AttributeText(Attributes) << ", " << DataSize << " bytes\n";
    HexDump(Out, Data);
    const bool PlatformConfig = NameText(Name) == "PlatformConfig" &&
                                std::memcmp(&Vendor, &kPlatformSettingsGuid, sizeof(Vendor)) == 0;
    if (PlatformConfig) {
      if (DataSize >= 8) {
        UINT32 Width, Height;
        std::memcpy(&Width, Data.data(), 4);
        std::memcpy(&Height, Data.data() + 4, 4);
        Out << "    resolution: " << Width << "x" << Height << "\n";
      } else {
        Out << "    resolution: none (" << DataSize << " bytes, short of the 8 of a choice)\n";
      }
    }
  }
  return 0;
}

// A file that may be replaced: missing, or a variables file by its size.
bool Replaceable(const std::string &Path, std::ostream &Err) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    Err << "keru-vars: " << Path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (!S_ISREG(Info.st_mode) || static_cast<UINT64>(Info.st_size) != kFileSize) {
    Err << "keru-vars: " << Path << ": not a variables file (" << Info.st_size << " bytes, not "
        << kFileSize << "); left as it is\n";
    return false;
  }
  return true;
}

// Writes Bytes to a new file beside Path and renames it over Path.
bool WriteFile(const std::string &Path, const std::vector<UINT8> &Bytes, std::ostream &Err) {
  const std::string Temporary = Path + ".new-" + std::to_string(getpid());
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    File.flush();
    if (!File) {
      Err << "keru-vars: cannot write " << Temporary << ": " << std::strerror(errno) << "\n";
      std::remove(Temporary.c_str());
      return false;
    }
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Err << "keru-vars: cannot replace " << Path << ": " << std::strerror(errno) << "\n";
    std::remove(Temporary.c_str());
    return false;
  }
  return true;
}

bool ParseResolution(const std::string &Text, UINT32 &Width, UINT32 &Height) {
  const size_t Cross = Text.find('x');
  if (Cross == std::string::npos || Cross == 0 || Cross + 1 == Text.size()) {
    return false;
  }
  const auto Number = [](const std::string &Digits, UINT32 &Value) {
    if (Digits.size() > 5 || Digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    Value = static_cast<UINT32>(std::stoul(Digits));
    return Value > 0;
  };
  return Number(Text.substr(0, Cross), Width) && Number(Text.substr(Cross + 1), Height);
}

int Seed(const std::string &Choice, const std::string &Path, std::ostream &Out, std::ostream &Err) {
  UINT32 Size[2];
  if (!ParseResolution(Choice, Size[0], Size[1])) {
    Err << "keru-vars: '" << Choice << "' is no resolution (WIDTHxHEIGHT, say 1024x768)\n";
    return 2;
  }
  if (!Replaceable(Path, Err)) {
    return 1;
  }
  MemoryFlash Flash;
  Flash.Bytes.assign(kFileSize, 0xFF);
  varstore::Store Store = {};
  const bool Ready = varstore::Initialize(&Store, Flash.Device(), nullptr, nullptr);
  if (!Ready ||
      varstore::SetVariable(&Store, u"PlatformConfig", &kPlatformSettingsGuid,
                            kPlatformConfigAttributes, sizeof(Size), Size) != EFI_SUCCESS) {
    Err << "keru-vars: the store did not take the choice\n";
    return 1;
  }
  if (!WriteFile(Path, Flash.Bytes, Err)) {
    return 1;
  }
  Out << Path << ": a store holding \"PlatformConfig\" = " << Size[0] << "x" << Size[1] << "\n";
  return 0;
}

int Reset(const std::string &Path, std::ostream &Out, std::ostream &Err) {
  if (!Replaceable(Path, Err) || !WriteFile(Path, std::vector<UINT8>(kFileSize, 0xFF), Err)) {
    return 1;
  }
  Out << Path << ": blank (" << kFileSize << " bytes of 0xFF)\n";
  return 0;
}

}  // namespace

int Run(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  if (Arguments.size() == 1 && (Arguments[0] == "-h" || Arguments[0] == "--help")) {
    Out << kUsage;
    return 0;
  }
  if (Arguments.size() == 1 && Arguments[0].rfind("--", 0) != 0) {
    return List(Arguments[0], Out, Err);
  }
  if (Arguments.size() == 2 && Arguments[0] == "--reset") {
    return Reset(Arguments[1], Out, Err);
  }
  if (Arguments.size() == 3 && Arguments[0] == "--seed") {
    return Seed(Arguments[1], Arguments[2], Out, Err);
  }
  Err << kUsage;
  return 2;
}

}  // namespace keru::vars
