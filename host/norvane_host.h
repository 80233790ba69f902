/*
 * norvane_host.h - the Norvane host's plug-in interface, as a module sees it.
 *
 * A module is a shared library that exports three functions by plain name:
 *
 *   int  api_version(void);              always NV_API_VERSION
 *   int  server_type(void);              always NV_SERVER_TYPE
 *   void load(InterfaceTable *table);    registers the module's unit kinds
 *
 * The host calls `load` once, before constructing any unit of the module.
 * Everything a module needs afterwards it reaches through the table.
 *
 * Thread tags used below:
 *   [load]          only while `load` runs
 *   [construction]  on the host thread that constructs and destroys units
 *   [audio-thread]  on the host's real-time thread, inside a calculation
 *                   function: no system allocation, no lock, no I/O
 *
 * The header is plain C and compiles as C and C++.
 */
#ifndef NORVANE_HOST_H
#define NORVANE_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_API_VERSION 2
#define NV_SERVER_TYPE 0

/* Rate codes of `calc_rate` and `input_rates`. */
#define NV_RATE_SCALAR 0  /* a constant, fixed for the unit's life */
#define NV_RATE_CONTROL 1 /* one value per block, in sample 0 */
#define NV_RATE_AUDIO 2   /* `block_size` samples per block */

/*
 * A host buffer. The host owns it; it may give it storage, replace,
 * resize or remove that storage between blocks (never during one).
 * Units read both fields anew whenever they use the buffer.
 */
typedef struct SoundBuffer {
    float *sample_data; /* `sample_count` floats, or NULL without storage */
    int sample_count;   /* samples in `sample_data`; may be >0 while NULL */
} SoundBuffer;

/* The host's world: settings and global buffers shared by every graph. */
typedef struct HostWorld {
    uint32_t num_buffers; /* global buffers 0 .. num_buffers-1 */
    SoundBuffer *buffers; /* `num_buffers` records (NULL when 0) */
    int block_size;       /* samples per block at audio rate */
    int verbosity;        /* <0 quiet; lookup messages print at >=0 */
    double sample_rate;   /* audio samples per second */
    void *host_data;      /* the host's own; modules never touch it */
} HostWorld;

/*
 * A graph (a running synth). Local buffer numbers follow the global ones:
 * number n >= num_buffers names local_buffers[n - num_buffers].
 * Every index from 0 up to and including max(local_buffer_count,
 * local_buffer_limit) names a record of `local_buffers`.
 */
typedef struct HostGraph {
    SoundBuffer *local_buffers;
    int local_buffer_count; /* bound used by per-block lookups */
    int local_buffer_limit; /* bound used by construction-time lookups */
} HostGraph;

struct UnitHeader;

/*
 * A calculation function [audio-thread]: called once per block with the
 * unit and the block's sample count (`block_size` at audio rate, 1 at
 * control rate).
 */
typedef void (*UnitCalcFunc)(struct UnitHeader *unit, int sample_count);
/* A constructor [construction]: must set `calc_function`. */
typedef void (*UnitCtorFunc)(struct UnitHeader *unit);
/* A destructor [construction]: returns what the unit took from the pool. */
typedef void (*UnitDtorFunc)(struct UnitHeader *unit);

/*
 * The first member of every unit's state record. The host fills all of it
 * before the constructor runs; the unit writes only `calc_function` and
 * the samples of its outputs.
 */
typedef struct UnitHeader {
    HostWorld *world;
    HostGraph *parent;
    int16_t calc_rate;       /* rate code the unit runs at */
    uint32_t num_inputs;
    uint32_t num_outputs;
    const int *input_rates;  /* per input: rate code of what feeds it */
    float **input_samples;   /* per input: its block (sample 0 at control rate) */
    float **output_samples;  /* per output: its block */
    UnitCalcFunc calc_function; /* set by the constructor, called per block */
} UnitHeader;

/*
 * The host's operations. A module keeps the pointer it was given at `load`;
 * the table outlives the module.
 */
typedef struct InterfaceTable {
    /* sizeof(InterfaceTable) as the host built it; modules do not read it. */
    uint32_t table_size;

    /* [any thread] printf-style text to the host console. Formats use %i
     * with int arguments. Returns the character count; modules ignore it. */
    int (*print_message)(const char *format, ...);

    /* [load] Registers a unit kind: the host allocates `state_size` bytes
     * per instance, fills its UnitHeader and calls `ctor`; `dtor` (may be
     * NULL) runs when the instance ends. `flags` is 0. Returns nonzero on
     * success; modules ignore it. */
    int (*define_unit)(const char *name, size_t state_size, UnitCtorFunc ctor,
                       UnitDtorFunc dtor, uint32_t flags);

    /* [audio-thread] Sets the first `sample_count` samples of every output
     * of `unit` to zero. Has the form of a calculation function. */
    void (*clear_unit_outputs)(struct UnitHeader *unit, int sample_count);

    /* [construction] [audio-thread] A block of `bytes` from the real-time
     * pool, contents undefined, aligned for any scalar type; NULL when the
     * pool cannot serve. Never touches the system allocator. */
    void *(*rt_alloc)(HostWorld *world, size_t bytes);

    /* [construction] [audio-thread] Returns a block from `rt_alloc`. NULL
     * is accepted and ignored. */
    void (*rt_free)(HostWorld *world, void *block);
} InterfaceTable;

/*
 * NV_NONBLOCKING marks a function that must never block: every calculation
 * function carries it. Under clang with -fsanitize=realtime it becomes the
 * compiler's nonblocking attribute, so RealtimeSanitizer reports any
 * allocation, lock or system call made inside it; elsewhere it is empty.
 */
#if defined(__cplusplus) && defined(NV_ENABLE_NONBLOCKING) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define NV_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef NV_NONBLOCKING
#define NV_NONBLOCKING
#endif

#ifdef __cplusplus
}
#endif

#endif /* NORVANE_HOST_H */
