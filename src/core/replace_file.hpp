#pragma once
// Replacing a file whole or not at all.
//
// The bytes go to a new file beside the target (same directory, so the same
// file system) under a hidden temporary name, ".{name}.{pid}-{serial}.tmp",
// and only a complete file is renamed over the target. rename(2) swaps the
// directory entry in one step, so a reader, or a later run, finds either the
// file that was there before or the whole new one; a full disk, a quota or a
// target that cannot be replaced (a directory of that name, say) leaves no
// empty or truncated file and no temporary behind.
//
// The file is not synced to the device: the guarantee covers failures the
// system reports, not a power cut.
#include <span>
#include <string>

#include "core/kerror.hpp"

namespace kestrin {

// Writes the concatenation of `pieces` to `path`, creating the new file with
// mode 0666 before the umask (an earlier file's mode, owner and links are not
// carried over). The first failing create, write, close or rename returns
// KError::io with the system's error text (strerror, without the path); the
// temporary is then removed.
KStatus replace_file(const std::string& path, std::span<const std::span<const char>> pieces);

}  // namespace kestrin
