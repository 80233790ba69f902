// Sound streams: files, pipes and devices read and written block by block
// in constant memory (see each header).
#pragma once

#include "output_file.h"
#include "path_identity.h"
#include "sound_format.h"
#include "sound_reader.h"
#include "sound_writer.h"
#include "warning.h"
