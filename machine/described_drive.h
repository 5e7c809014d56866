// A stand-in drive answering from its description: a drive object as "driveService.drives" of
// machine.json holds it (docs/host-machine.md), which is also how the unit tests describe their
// fake drives. Each fact stands under the name StandInDrive (com/drive_service.h) gives it: a
// number, a flag, a text in UTF-8 or a byte array in hex. The stand-in service and the tests' fake
// drive both answer through these functions, so a fact is read from a description in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hv_com.h"
#include "machine/description.h"

namespace hv_machine {

// A fact's answer. One not given has its default: the type parts "ABCD" and "0001", the device
// class 2, otherwise zero, false or an empty text. A byte array must be given (in hex) or the call
// fails, except the RAID status, which is made from the flag "raidBad" when not given.
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, ULONGLONG* value);
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, USHORT* value);
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, VARIANT_BOOL* value);
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, BSTR* value);
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, SAFEARRAY** value,
                            LONG lowerBound = 0);

// Block 1 of the drive: "block1" in hex, or as {"iterations": N, "salt": "…"} (a valid block with
// those parameters); nullopt when not given.
std::optional<std::vector<uint8_t>> DescribedBlock1(const Json& drive);

// Whether the key opens the drive: "unlockKeyDigest" holds 32 bytes in hex and the key starts
// with them.
bool DescribedKeyUnlocks(const Json& drive, std::span<const uint8_t> key);

// Bytes written as hex digits (either case), two a byte; nullopt for anything else.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view hex);

}  // namespace hv_machine
