/*
 * Chains reader, source and spool in declaration order, filling the spool on construction.
 */
#include "tools/sound/spooled_file.h"

namespace norvane {

SpooledFile::SpooledFile(const std::string &path) : reader_(path), file_({&reader_}), spool_(file_) { spool_.fill(); }

} // namespace norvane
