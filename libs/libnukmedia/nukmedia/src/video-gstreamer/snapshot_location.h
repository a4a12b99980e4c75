#pragma once
// The snapshot file-name pattern is handed to a printf-style formatter with one int: it must
// hold exactly one integer conversion (flags, a width and a precision of at most two digits
// each, no length modifier, no '*') and no other '%'.

#include <string>

namespace nukMedia {

bool snapshotLocationValid(const std::string& location);

} // namespace nukMedia
