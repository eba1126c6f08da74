// QELTools: Mask. File-name masks in the manner of a rename mask ("*.txt", "Setup?.*"), used to
// build names from masks and to decide whether a name matches a mask.
#pragma once
#include <string>
#include <string_view>

namespace qel {

// Applies `Mask` to `Name` the way a rename mask renames a file: base name and extension (the
// part after the last ".") are mixed separately.
//   "?"        takes the name's character at that place (nothing when the name part is shorter);
//   "*"        takes the rest of the name part; "*" followed by a plain character c takes the name
//              part up to and including the last c from here on (or all of it, then c, when there
//              is no c);
//   any other character replaces the name's character at that place.
// A mask without "." whose last character is "*" mixes the extension with "*", so "*" and "Set*"
// keep a name's extension; any other mask without "." gives a name without extension. The result
// has a "." when its extension is not empty, or when the name had one and the mask has an
// extension part. Characters are counted, not bytes (UTF-8).
std::string MixWithMask(std::string_view Name, std::string_view Mask);

// True when applying `Mask` to `Name` gives `Name` back; the mask's own characters compare
// without regard to case (Latin-1 letters included), as file names on Windows do. An empty mask
// matches every name.
bool MatchesMask(std::string_view Name, std::string_view Mask);

}  // namespace qel
