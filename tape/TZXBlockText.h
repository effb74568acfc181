#pragma once
// The description texts of the TZX block kinds (ids 0x10 to 0x5A, CSW
// recordings included), for CassetteBlock::GetDescription.
#include <optional>
#include <string>
#include <vector>

class CassetteBlock;

// The bracketed text of a TZX kind, appending the kind's detail lines (select
// choices, message lines, archive entries, hardware entries) to `details`;
// none for a kind that is not a TZX block this program reads.
std::optional<std::string> TZXBlockText(const CassetteBlock& block, std::vector<std::string>& details);
