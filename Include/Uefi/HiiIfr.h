// Internal Forms Representation (UEFI 2.9 standard, 33.3.8): the opcodes of a forms
// package. Every opcode starts with a 2-byte header; bit 7 of the length byte opens a scope
// that a later END opcode closes. Opcodes are byte-packed.
#pragma once

#include <Uefi/HiiPackage.h>

// Supplies the opcode numbers, flags and byte layouts needed to build or walk a forms package, and
// the value type that Callback receives. A form set encloses its default stores, varstores and
// forms, and a form encloses its questions. Each question embeds EFI_IFR_QUESTION_HEADER, which
// ties it to a varstore by id and to a place inside that store. Some opcodes carry data after
// their structure, so a walker must advance by the length in the opcode's header and not by
// sizeof.
inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
inline constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
inline constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
inline constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
inline constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
// Marks a question whose events the browser passes to the driver's Callback.
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;

// One-of and numeric size flags, and the option value types.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
// The two-bit size code is the power of two of the byte count: code 2 gives 1 << 2 = 4 bytes. The
// numeric type codes 0 to 3 below follow the same scale.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
inline constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
inline constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0C;
inline constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;

// These go into an option's Flags and can be combined: 0x30 makes one option both the standard and
// the manufacturing default.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

// A form set without class GUIDs is 23 (0x17) bytes long and opens a scope, so its length byte is
// 0x97; masking with 0x7F gives 23 again. Seven bits limit an opcode to 127 bytes.
inline constexpr UINT8 EFI_IFR_SCOPE_BIT = 0x80;
inline constexpr UINT8 EFI_IFR_LENGTH_MASK = 0x7F;

#pragma pack(push, 1)
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  // Length takes the low seven bits and Scope bit 7, matching the two masks above. Swapping the
  // fields would change the encoding.
  UINT8 Length : 7;
  UINT8 Scope : 1;
};

struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  // The varstore's kind decides which member applies: VarOffset is a byte offset into a buffer
  // store, VarName the string id of a name in a name/value store.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};

// ClassGuid[] (one per bit count in Flags' low two bits) follows.
struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;
};

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  EFI_DEFAULT_ID DefaultId;
};

// The ASCII name of the varstore, NUL-terminated, follows.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Size of the storage in bytes; a question's VarOffset plus its width must stay within it.
  UINT16 Size;
};

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};

struct EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MinSize;
  UINT8 MaxSize;
  // Separate from Question.Flags, which holds the general question flags such as
  // EFI_IFR_FLAG_CALLBACK.
  UINT8 Flags;
};

// Vendor data follows the GUID.
struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};

struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};

// Fits only when the size bits of Flags are EFI_IFR_NUMERIC_SIZE_4. With 1-byte values the opcode
// has 14 + 3 = 17 bytes instead of 26, so a reader must check Flags before touching MinValue.
struct EFI_IFR_ONE_OF_U32 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  UINT32 MinValue;
  UINT32 MaxValue;
  UINT32 Step;
};

struct EFI_IFR_ONE_OF_OPTION_U32 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // Four bytes wide, so Type has to be EFI_IFR_TYPE_NUM_SIZE_32.
  UINT32 Value;
};

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};

struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};

struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
#pragma pack(pop)

static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);
static_assert(sizeof(EFI_IFR_FORM) == 6);
static_assert(sizeof(EFI_IFR_STRING) == 16);
static_assert(sizeof(EFI_IFR_GUID) == 18);
static_assert(sizeof(EFI_IFR_ACTION) == 15);
static_assert(sizeof(EFI_IFR_ONE_OF_U32) == 26);
// The 2-byte opcode header and the 11-byte question header put Flags at 13 whatever the value
// width, so it can be read before the width is known.
static_assert(__builtin_offsetof(EFI_IFR_ONE_OF_U32, Flags) == 13);
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION_U32) == 10);
static_assert(sizeof(EFI_IFR_END) == 2);
static_assert(sizeof(EFI_HII_REF) == 22);

// The value that a browser passes to a driver's Callback.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  // Carries a string id, not text; the driver fetches the text with GetString.
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};
// Declared after the packing ends: the largest member, ref, has 22 bytes, and the 8-byte alignment
// of u64 rounds the union up to 24. Inside the packed region it would be 22.
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 24);
