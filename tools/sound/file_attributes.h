// The extended attributes of a file, carried over to the file that
// replaces it: its access ACL (system.posix_acl_access), so that the
// group's share of a file with an ACL stays what it was, and the others
// (user.*, security.* where allowed), as `cp -a` carries them.
#pragma once

#include <string>

namespace norvane {

// Gives the file open at `to` the extended attributes of the file at
// `from`. An ACL that `to` took from its directory's default ACL and that
// `from` lacks is removed. Best effort: an attribute the file system or the
// user may not set is left out.
void copy_extended_attributes(const std::string &from, int to);

} // namespace norvane
