// Sound streams: files, pipes and devices read and written block by block
// in constant memory (see each header).
#pragma once

#include "tools/sound/output_file.h"
#include "tools/sound/path_identity.h"
#include "tools/sound/sound_format.h"
#include "tools/sound/sound_reader.h"
#include "tools/sound/sound_writer.h"
#include "tools/graph/warning.h"
