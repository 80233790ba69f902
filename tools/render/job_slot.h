// A batch job's place among the jobs that may run at once. A job whose work
// is done but whose outputs still wait for the disk (the fsync before each
// rename) gives its place up, so that the next file starts computing while
// this one's data reaches the disk: otherwise the cores idle through every
// job's sync. The job still ends, and is reported, only when its process
// exits, after its outputs are in place.
#pragma once

namespace norvane {

// Set in a batch's child process: the write end of the pipe on which the
// job tells its batch that its place is free, and which its exit closes.
// -1 (the default) outside a batch.
void set_job_slot(int fd);

// Frees the job's place, once: later calls, and calls outside a batch, do
// nothing. Safe to call from any code that is about to wait for the disk.
void release_job_slot();

} // namespace norvane
