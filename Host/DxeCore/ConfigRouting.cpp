// The HII configuration routing protocol of the DXE double: BlockToConfig and ConfigToBlock
// in the configuration string format of the UEFI 2.9 standard (35.2.1).
//
//   <ConfigHdr>   GUID=<32 hex>&NAME=<4 hex per character>&PATH=<2 hex per byte>
//   request       <ConfigHdr>(&OFFSET=<hex>&WIDTH=<hex>)*
//   response      <ConfigHdr>(&OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>)*
//
// VALUE spells the field's bytes as one number, most significant (last) byte first, two
// digits per byte. Progress points at the '&' before the first element that failed, at the
// start of the string when the header failed, and at the terminator on success.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

constexpr UINTN kMaxNumberDigits = 16;

BOOLEAN IsHex(CHAR16 Character) {
  return (Character >= '0' && Character <= '9') || (Character >= 'a' && Character <= 'f') ||
         (Character >= 'A' && Character <= 'F');
}

UINT8 HexValue(CHAR16 Character) {
  if (Character >= '0' && Character <= '9') {
    return static_cast<UINT8>(Character - '0');
  }
  if (Character >= 'a' && Character <= 'f') {
    return static_cast<UINT8>(Character - 'a' + 10);
  }
  return static_cast<UINT8>(Character - 'A' + 10);
}

CHAR16 HexDigit(UINT8 Value) {
  return static_cast<CHAR16>(Value < 10 ? '0' + Value : 'a' + Value - 10);
}

// TRUE when Text starts with the ASCII Keyword.
BOOLEAN StartsWith(const CHAR16 *Text, const char *Keyword) {
  for (UINTN Index = 0; Keyword[Index] != 0; ++Index) {
    if (Text[Index] != static_cast<CHAR16>(Keyword[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN HexRun(const CHAR16 *Text) {
  UINTN Count = 0;
  while (IsHex(Text[Count])) {
    ++Count;
  }
  return Count;
}

// Parses "<Keyword><hex digits>" at Text into Value; the end of the digits in *After.
BOOLEAN ParseNumber(const CHAR16 *Text, const char *Keyword, UINT64 *Value, const CHAR16 **After) {
  if (!StartsWith(Text, Keyword)) {
    return FALSE;
  }
  Text += AsciiTextLength(Keyword);
  const UINTN Digits = HexRun(Text);
  if (Digits == 0 || Digits > kMaxNumberDigits) {
    return FALSE;
  }
  UINT64 Number = 0;
  for (UINTN Index = 0; Index < Digits; ++Index) {
    Number = (Number << 4) | HexValue(Text[Index]);
  }
  *Value = Number;
  *After = Text + Digits;
  return TRUE;
}

// Checks "<Keyword><hex digits>" whose count is a nonzero multiple of Unit (or zero when
// Empty allows it).
BOOLEAN ParseField(const CHAR16 *Text, const char *Keyword, UINTN Unit, BOOLEAN Empty,
                   const CHAR16 **After) {
  if (!StartsWith(Text, Keyword)) {
    return FALSE;
  }
  Text += AsciiTextLength(Keyword);
  const UINTN Digits = HexRun(Text);
  if (Digits % Unit != 0 || (Digits == 0 && !Empty)) {
    return FALSE;
  }
  *After = Text + Digits;
  return TRUE;
}

// The end of a well-formed <ConfigHdr> at Text, or null.
const CHAR16 *ParseHeader(const CHAR16 *Text) {
  const CHAR16 *At = nullptr;
  if (!ParseField(Text, "GUID=", 32, FALSE, &At) || At - Text != 5 + 32) {
    return nullptr;
  }
  if (!ParseField(At, "&NAME=", 4, TRUE, &At)) {
    return nullptr;
  }
  // The device path: whole bytes, at least its end node.
  const CHAR16 *PathStart = At;
  if (!ParseField(At, "&PATH=", 2, FALSE, &At) || At - PathStart < 6 + 8) {
    return nullptr;
  }
  if (*At != 0 && *At != '&') {
    return nullptr;
  }
  return At;
}

struct Element {
  UINT64 Offset;
  UINT64 Width;
  const CHAR16 *Value;  // the VALUE digits (responses only)
  UINTN ValueDigits;
  const CHAR16 *NumbersEnd;  // end of "&OFFSET=..&WIDTH=.."
  const CHAR16 *End;         // end of the whole element
};

BOOLEAN ParseElement(const CHAR16 *Text, BOOLEAN WithValue, Element *Parsed) {
  const CHAR16 *At = nullptr;
  if (!ParseNumber(Text, "&OFFSET=", &Parsed->Offset, &At) ||
      !ParseNumber(At, "&WIDTH=", &Parsed->Width, &At) || Parsed->Width == 0) {
    return FALSE;
  }
  Parsed->NumbersEnd = At;
  Parsed->Value = nullptr;
  Parsed->ValueDigits = 0;
  if (WithValue) {
    if (!StartsWith(At, "&VALUE=")) {
      return FALSE;
    }
    At += 7;
    const UINTN Digits = HexRun(At);
    if (Digits == 0 || Digits > 2 * Parsed->Width) {
      return FALSE;
    }
    Parsed->Value = At;
    Parsed->ValueDigits = Digits;
    At += Digits;
  }
  if (*At != 0 && *At != '&') {
    return FALSE;
  }
  Parsed->End = At;
  return TRUE;
}

BOOLEAN FitsBlock(const Element &Parsed, UINTN BlockSize) {
  return Parsed.Offset <= BlockSize && Parsed.Width <= BlockSize - Parsed.Offset;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                               const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                               const CHAR16 *Name, const void *DevicePath, const UINT16 *AltCfgId,
                               EFI_STRING *AltCfgResp) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                EFI_STRING *Config, EFI_STRING *Progress) {
  DXE_INJECT(BlockToConfig);
  if (Progress == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigRequest;
  if (ConfigRequest == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *HeaderEnd = ParseHeader(ConfigRequest);
  if (HeaderEnd == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // First pass: check every element and size the result.
  UINTN ResultLength = static_cast<UINTN>(HeaderEnd - ConfigRequest);
  for (const CHAR16 *At = HeaderEnd; *At != 0;) {
    Element Parsed;
    if (!ParseElement(At, FALSE, &Parsed)) {
      *Progress = const_cast<EFI_STRING>(At);
      return EFI_INVALID_PARAMETER;
    }
    if (!FitsBlock(Parsed, BlockSize)) {
      // The block is smaller than the request; Progress is undefined.
      *Progress = const_cast<EFI_STRING>(At);
      return EFI_DEVICE_ERROR;
    }
    ResultLength += static_cast<UINTN>(Parsed.End - At) + 7 + 2 * Parsed.Width;
    At = Parsed.End;
  }

  auto *Result =
      static_cast<CHAR16 *>(Core().AllocateForCaller((ResultLength + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Out = Result;
  for (const CHAR16 *From = ConfigRequest; From < HeaderEnd; ++From) {
    *Out++ = *From;
  }
  for (const CHAR16 *At = HeaderEnd; *At != 0;) {
    Element Parsed;
    ParseElement(At, FALSE, &Parsed);
    for (const CHAR16 *From = At; From < Parsed.End; ++From) {
      *Out++ = *From;
    }
    for (const char *Keyword = "&VALUE="; *Keyword != 0; ++Keyword) {
      *Out++ = static_cast<CHAR16>(*Keyword);
    }
    for (UINT64 Index = Parsed.Width; Index > 0; --Index) {
      const UINT8 Byte = Block[Parsed.Offset + Index - 1];
      *Out++ = HexDigit(Byte >> 4);
      *Out++ = HexDigit(Byte & 0x0F);
    }
    At = Parsed.End;
  }
  *Out = 0;
  *Config = Result;
  *Progress = const_cast<EFI_STRING>(ConfigRequest) + Utf16Length(ConfigRequest);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                EFI_STRING *Progress) {
  DXE_INJECT(ConfigToBlock);
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  if (ConfigResp == nullptr || Block == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *HeaderEnd = ParseHeader(ConfigResp);
  if (HeaderEnd == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // Elements that fit are stored as they come; the size needed by the others is reported
  // at the end.
  UINTN Needed = 0;
  for (const CHAR16 *At = HeaderEnd; *At != 0;) {
    Element Parsed;
    if (!ParseElement(At, TRUE, &Parsed)) {
      *Progress = const_cast<EFI_STRING>(At);
      return EFI_INVALID_PARAMETER;
    }
    if (!FitsBlock(Parsed, *BlockSize)) {
      const UINT64 End = Parsed.Offset + Parsed.Width;
      if (End > Needed) {
        Needed = static_cast<UINTN>(End);
      }
    } else {
      for (UINT64 Index = 0; Index < Parsed.Width; ++Index) {
        // Byte Index is the pair of digits Index places from the right; missing high digits
        // count as zero.
        UINT8 Byte = 0;
        const INT64 Low =
            static_cast<INT64>(Parsed.ValueDigits) - 1 - 2 * static_cast<INT64>(Index);
        if (Low >= 0) {
          Byte = HexValue(Parsed.Value[Low]);
        }
        if (Low >= 1) {
          Byte = static_cast<UINT8>(Byte | (HexValue(Parsed.Value[Low - 1]) << 4));
        }
        Block[Parsed.Offset + Index] = Byte;
      }
    }
    At = Parsed.End;
  }
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Progress = const_cast<EFI_STRING>(ConfigResp) + Utf16Length(ConfigResp);
  return EFI_SUCCESS;
}

}  // namespace

void FillHiiConfigRouting(EFI_HII_CONFIG_ROUTING_PROTOCOL &Routing) {
  Routing.ExtractConfig = ExtractConfig;
  Routing.ExportConfig = ExportConfig;
  Routing.RouteConfig = RouteConfig;
  Routing.BlockToConfig = BlockToConfig;
  Routing.ConfigToBlock = ConfigToBlock;
  Routing.GetAltConfig = GetAltConfig;
}

}  // namespace dxe
