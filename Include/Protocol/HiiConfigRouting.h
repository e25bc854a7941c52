// EFI_HII_CONFIG_ROUTING_PROTOCOL (UEFI 2.9 standard, 35.4): routes configuration strings
// and converts between them and byte blocks.
//
// Configuration strings (UTF-16), as the standard defines them:
//   <ConfigHdr>      GUID=<32 hex digits: the GUID's bytes in memory order>
//                    &NAME=<4 hex digits per UTF-16 character of the storage name>
//                    &PATH=<2 hex digits per byte of the driver's device path>
//   <ConfigRequest>  <ConfigHdr> followed by &OFFSET=<hex>&WIDTH=<hex> elements
//   <ConfigResp>     <ConfigHdr> followed by &OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex> elements,
//                    VALUE holding the field's bytes as one number, last byte first.
#pragma once

#include <Uefi/HiiPackage.h>

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const EFI_STRING Request, EFI_STRING *Progress,
                                                   EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 const EFI_STRING Configuration,
                                                 EFI_STRING *Progress);
// Config receives a pool string that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const EFI_STRING ConfigRequest,
                                                    const UINT8 *Block, UINTN BlockSize,
                                                    EFI_STRING *Config, EFI_STRING *Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const EFI_STRING ConfigResp, UINT8 *Block,
                                                    UINTN *BlockSize, EFI_STRING *Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                                                const CHAR16 *Name, const void *DevicePath,
                                                const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
static_assert(__builtin_offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 24);
