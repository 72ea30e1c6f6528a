/*
 * Percent-decoding followed by repairing invalid UTF-8, as two separate passes.
 */
#include "host/page/percent_decode.h"

#include "common/utf8.h"

namespace quelo::host {

std::string percent_decode_lossy(std::string_view text) { return to_well_formed_utf8(percent_decode(text)); }

}  // namespace quelo::host
