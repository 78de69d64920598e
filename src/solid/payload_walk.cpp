/*
 * Maps each fault the package walk can report to the message shown for it, folding several checks
 * into one text; only a decoder fault consults the fault's liblzma code.
 */
#include "solid/payload_walk.hpp"

#include "base/messages.hpp"

namespace vellumary {

std::string_view catalogue_text(const WalkFault& fault) noexcept
{
    switch (fault.check) {
    case WalkCheck::stream_digest:
    case WalkCheck::entry_rule: return messages::package_damaged;
    case WalkCheck::layout: return messages::layout_invalid;
    case WalkCheck::stream_ended: return messages::fill_failed;
    case WalkCheck::decoder: return decoder_error_text(fault.decoder_code);
    case WalkCheck::entry_size:
    case WalkCheck::entry_digest: return messages::file_damaged;
    case WalkCheck::size_wrap: return messages::package_size_invalid;
    case WalkCheck::total:
    case WalkCheck::trailing_data:
    case WalkCheck::payload_digest: return messages::package_incomplete;
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return messages::package_damaged;
}

}  // namespace vellumary
