/* speex_denoise: speexdsp's preprocessor as voice applications run it, a
 * streaming peer for the quality measurements of `norvane denoise`.
 *
 *   speex_denoise IN OUT [--suppress DB] [--warm NOISE]
 *
 * Denoising on, AGC, VAD and dereverberation off, frames of 20 ms.
 * --suppress is the most the noise is attenuated (speexdsp's own default
 * is -15 dB); --warm first runs the preprocessor over NOISE (at the same
 * rate) and discards what it gives, as if it had been running on that
 * noise before IN began. The preprocessor works on 16-bit samples: IN
 * (mono, or its first channel) is scaled so that its peak lies at 0.9 of
 * full scale, and OUT (32-bit float WAV, as long as IN) scaled back. Its
 * output lags its input by one frame, which is removed: a frame of silence
 * is fed after the end and the first frame of output dropped.
 *
 * Exit status 0, 2 for bad usage or an unreadable input, 1 otherwise. */
#include <math.h>
#include <sndfile.h>
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    float *samples;
    sf_count_t frames;
    int rate;
} Mono;

/* The first channel of `path`; 0 on success. */
static int read_mono(const char *path, Mono *out) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file) {
        fprintf(stderr, "speex_denoise: %s: %s\n", path, sf_strerror(NULL));
        return 2;
    }
    float *all = malloc(sizeof(float) * (size_t)(info.frames > 0 ? info.frames : 1) * (size_t)info.channels);
    out->samples = malloc(sizeof(float) * (size_t)(info.frames > 0 ? info.frames : 1));
    if (!all || !out->samples) {
        fprintf(stderr, "speex_denoise: %s: out of memory\n", path);
        sf_close(file);
        free(all);
        return 1;
    }
    out->frames = sf_readf_float(file, all, info.frames);
    for (sf_count_t i = 0; i < out->frames; ++i) out->samples[i] = all[i * info.channels];
    out->rate = info.samplerate;
    free(all);
    sf_close(file);
    return 0;
}

static spx_int16_t to_int16(float x) {
    const float v = roundf(x * 32767.0f);
    return (spx_int16_t)(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : isnan(v) ? 0.0f : v);
}

/* Runs `frames` samples (scaled by `scale`) through the preprocessor one
 * frame at a time; the output, when asked for, goes to `out`. */
static void run(SpeexPreprocessState *state, const float *in, sf_count_t frames, int frame, float scale, float *out) {
    spx_int16_t *block = malloc(sizeof(spx_int16_t) * (size_t)frame);
    for (sf_count_t at = 0; at < frames; at += frame) {
        for (int i = 0; i < frame; ++i) block[i] = at + i < frames ? to_int16(in[at + i] * scale) : 0;
        speex_preprocess_run(state, block);
        if (out)
            for (int i = 0; i < frame && at + i < frames; ++i) out[at + i] = (float)block[i] / 32767.0f / scale;
    }
    free(block);
}

int main(int argc, char **argv) {
    const char *in_path = NULL, *out_path = NULL, *warm_path = NULL;
    int suppress = -15;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--suppress") && i + 1 < argc)
            suppress = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--warm") && i + 1 < argc)
            warm_path = argv[++i];
        else if (!in_path)
            in_path = argv[i];
        else if (!out_path)
            out_path = argv[i];
        else
            in_path = NULL, i = argc;
    }
    if (!in_path || !out_path || suppress > 0) {
        fprintf(stderr, "usage: speex_denoise IN OUT [--suppress DB (0 or less)] [--warm NOISE]\n");
        return 2;
    }
    Mono input, warm = {NULL, 0, 0};
    int status = read_mono(in_path, &input);
    if (status) return status;
    if (warm_path && (status = read_mono(warm_path, &warm))) return status;
    if (warm_path && warm.rate != input.rate) {
        fprintf(stderr, "speex_denoise: %s: its rate is not the input's\n", warm_path);
        return 2;
    }
    float peak = 0.0f;
    for (sf_count_t i = 0; i < input.frames; ++i) peak = fmaxf(peak, fabsf(input.samples[i]));
    const float scale = peak > 0.0f ? 0.9f / peak : 1.0f;
    const int frame = input.rate / 50;

    SpeexPreprocessState *state = speex_preprocess_state_init(frame, input.rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
    /* The VAD is off by default; setting it only prints a warning. */
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    if (warm_path) run(state, warm.samples, warm.frames - warm.frames % frame, frame, scale, NULL);

    /* One frame more in, the first frame out dropped. */
    const sf_count_t padded = input.frames + frame;
    float *in = calloc((size_t)padded, sizeof(float)), *out = calloc((size_t)padded, sizeof(float));
    memcpy(in, input.samples, sizeof(float) * (size_t)input.frames);
    run(state, in, padded, frame, scale, out);
    speex_preprocess_state_destroy(state);

    SF_INFO info = {.samplerate = input.rate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    SNDFILE *file = sf_open(out_path, SFM_WRITE, &info);
    if (!file || sf_writef_float(file, out + frame, input.frames) != input.frames) {
        fprintf(stderr, "speex_denoise: %s: %s\n", out_path, sf_strerror(file));
        if (file) sf_close(file);
        return 1;
    }
    sf_close(file);
    free(in);
    free(out);
    free(input.samples);
    free(warm.samples);
    return 0;
}
