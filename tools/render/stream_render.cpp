#include "tools/render/stream_render.h"

#include "tools/render/block_stream.h"
#include "tools/render/chunk_pump.h"
#include "tools/render/core_share.h"

#include <algorithm>

namespace norvane {

namespace {

// Frames read and written at a time: enough to make the calls to the file
// library cheap, small beside any cache.
constexpr std::size_t chunk_target = 4096;

// One output channel on its way out: frames still to drop (the latency,
// when aligning) and rendered frames not yet written.
struct OutputQueue {
    std::size_t skip = 0;
    std::vector<float> pending;
};

class StreamRun {
public:
    StreamRun(const std::vector<Lane> &lanes, SoundSource &input, SoundSink &output, const StreamOptions &options)
        : lanes_(lanes), input_(input), output_(output), options_(options),
          block_(static_cast<std::size_t>(lanes.at(0).graph->block_size())),
          chunk_(std::max<std::size_t>(1, chunk_target / block_) * block_),
          source_channels_(static_cast<std::size_t>(input.channels())),
          outputs_(static_cast<std::size_t>(output_channels(lanes))) {
        planar_in_.assign(source_channels_, std::vector<float>(chunk_));
        planar_out_.assign(outputs_, std::vector<float>(chunk_));
        in_channel_.assign(source_channels_, nullptr);
        out_channel_.assign(outputs_, nullptr);
        queues_.resize(outputs_);
        std::size_t o = 0;
        for (const Lane &lane : lanes_) {
            for (std::size_t k = 0; k < lane.graph->outputs.size(); ++k, ++o)
                if (options_.align && k < lane.latencies.size()) queues_[o].skip = lane.latencies[k];
        }
        for (const OutputQueue &queue : queues_)
            most_skip_ = std::max(most_skip_, queue.skip);
        for (std::size_t a = 0; a < lanes_.size(); ++a)
            for (std::size_t b = 0; b < a; ++b)
                if (lanes_[a].graph == lanes_[b].graph) separate_lanes_ = false;
    }

    StreamTotals run() {
        // A batch's jobs keep theirs too, though they take every core
        // between them: the thread mostly waits, and it puts to work the
        // cores that jobs waiting for the disk, or done, leave idle (a
        // batch of 30 files on 15 cores was a tenth faster with it).
        ChunkPump pump(input_, output_, chunk_, source_channels_, outputs_,
                       options_.background_io && allowed_cores() > 1);
        bool done = false;
        while (true) {
            std::size_t got = 0;
            float *data = nullptr;
            if (!done) {
                const ChunkPump::Input in = pump.next_input();
                data = in.data;
                got = in.frames;
                done = got < chunk_;
                totals_.input_frames += got;
            }
            const std::size_t target = totals_.input_frames + options_.tail_frames;
            if (done && totals_.output_frames >= target) break;
            take_input(data, got);
            std::size_t frames = chunk_;
            if (done) {
                // Only the blocks that still carry output (or the latency
                // before it) are run.
                const std::size_t needed = target + most_skip_ - std::min(rendered_, target + most_skip_);
                frames = std::min(chunk_, (needed + block_ - 1) / block_ * block_);
            }
            const std::size_t limit = done ? target : SIZE_MAX;
            for (std::size_t o = 0; o < outputs_; ++o)
                out_channel_[o] = planar_out_[o].data();
            if (most_skip_ == 0) {
                // Every output starts at once: the chunk goes straight out,
                // a single output rendered into it where it will be written.
                float *room = pump.output_room();
                if (outputs_ == 1) out_channel_[0] = room;
                run_blocks(frames / block_);
                if (outputs_ > 1) interleave(room, 0, frames);
                const std::size_t count = std::min(frames, limit - std::min(limit, totals_.output_frames));
                pump.write_output(count);
                totals_.output_frames += count;
            } else {
                run_blocks(frames / block_);
                queue_output(frames);
                write_ready(limit, pump);
            }
            if (options_.progress) options_.progress->update(options_.progress_base + rendered_);
            // With nothing left to run, everything owed has been written.
            if (done && frames == 0) break;
        }
        pump.finish();
        return totals_;
    }

private:
    // The chunk's input as one array per source channel, silence past
    // `got`. A single channel is read where it lies.
    void take_input(float *data, std::size_t got) {
        if (source_channels_ == 1 && data) {
            std::fill(data + got, data + chunk_, 0.0f);
            in_channel_[0] = data;
            return;
        }
        for (std::size_t c = 0; c < source_channels_; ++c) {
            float *to = planar_in_[c].data();
            for (std::size_t i = 0; i < got; ++i)
                to[i] = data[i * source_channels_ + c];
            std::fill(to + got, to + chunk_, 0.0f);
            in_channel_[c] = to;
        }
    }

    void run_blocks(std::size_t blocks) {
        // Lanes are graphs of their own, so with nothing to call between
        // blocks each lane can run the whole chunk in runs of several blocks.
        if (!options_.after_block && separate_lanes_) {
            run_lanes(0, blocks);
            totals_.blocks += blocks;
        } else {
            for (std::size_t b = 0; b < blocks; ++b) {
                run_lanes(b * block_, 1);
                if (options_.after_block) options_.after_block(totals_.blocks);
                ++totals_.blocks;
            }
        }
        rendered_ += blocks * block_;
    }

    // `blocks` blocks of every lane, from frame `at` of the chunk.
    void run_lanes(std::size_t at, std::size_t blocks) {
        std::size_t first_output = 0;
        for (const Lane &lane : lanes_) {
            in_ptr_.clear();
            for (const int channel : lane.channels)
                in_ptr_.push_back(channel >= 0 && static_cast<std::size_t>(channel) < source_channels_
                                      ? in_channel_[static_cast<std::size_t>(channel)] + at
                                      : nullptr);
            const std::size_t count = lane.graph->outputs.size();
            out_ptr_.clear();
            for (std::size_t o = 0; o < count; ++o)
                out_ptr_.push_back(out_channel_[first_output + o] + at);
            norvane::run_blocks(*lane.graph, in_ptr_.data(), static_cast<int>(in_ptr_.size()), out_ptr_.data(),
                                blocks);
            first_output += count;
        }
    }

    // Frames `from` to `from + count` of every output, interleaved into `to`.
    void interleave(float *to, std::size_t from, std::size_t count) {
        for (std::size_t o = 0; o < outputs_; ++o) {
            const float *channel = planar_out_[o].data() + from;
            for (std::size_t i = 0; i < count; ++i)
                to[i * outputs_ + o] = channel[i];
        }
    }

    void queue_output(std::size_t frames) {
        for (std::size_t o = 0; o < outputs_; ++o) {
            OutputQueue &queue = queues_[o];
            const std::size_t dropped = std::min(queue.skip, frames);
            queue.skip -= dropped;
            const float *from = planar_out_[o].data();
            queue.pending.insert(queue.pending.end(), from + dropped, from + frames);
        }
    }

    // Writes the frames every output channel has, up to `limit` frames in
    // all.
    void write_ready(std::size_t limit, ChunkPump &pump) {
        std::size_t ready = limit - std::min(limit, totals_.output_frames);
        for (const OutputQueue &queue : queues_)
            ready = std::min(ready, queue.pending.size());
        for (std::size_t at = 0; at < ready; at += chunk_) {
            const std::size_t count = std::min(chunk_, ready - at);
            float *room = pump.output_room();
            for (std::size_t o = 0; o < outputs_; ++o) {
                const float *from = queues_[o].pending.data() + at;
                for (std::size_t i = 0; i < count; ++i)
                    room[i * outputs_ + o] = from[i];
            }
            pump.write_output(count);
        }
        for (OutputQueue &queue : queues_)
            queue.pending.erase(queue.pending.begin(), queue.pending.begin() + static_cast<std::ptrdiff_t>(ready));
        totals_.output_frames += ready;
    }

    const std::vector<Lane> &lanes_;
    SoundSource &input_;
    SoundSink &output_;
    const StreamOptions &options_;
    bool separate_lanes_ = true;
    std::size_t block_;
    std::size_t chunk_;
    std::size_t source_channels_;
    std::size_t outputs_;
    std::size_t most_skip_ = 0;
    std::vector<std::vector<float>> planar_in_;
    std::vector<std::vector<float>> planar_out_;
    std::vector<float *> in_channel_;  // this chunk's input, per source channel
    std::vector<float *> out_channel_; // where this chunk's outputs go
    std::vector<OutputQueue> queues_;
    std::vector<const float *> in_ptr_;
    std::vector<float *> out_ptr_;
    std::size_t rendered_ = 0;
    StreamTotals totals_;
};

} // namespace

int output_channels(const std::vector<Lane> &lanes) {
    std::size_t count = 0;
    for (const Lane &lane : lanes)
        count += lane.graph->outputs.size();
    return static_cast<int>(count);
}

Lane whole_input_lane(BuiltGraph &graph, int source_channels) {
    Lane lane;
    lane.graph = &graph;
    const int reads = input_channels_read(graph);
    for (int k = 0; k < reads; ++k)
        lane.channels.push_back(k < source_channels ? k : -1);
    lane.latencies.assign(graph.outputs.size(), 0);
    return lane;
}

StreamTotals render_stream(const std::vector<Lane> &lanes, SoundSource &input, SoundSink &output,
                           const StreamOptions &options) {
    return StreamRun(lanes, input, output, options).run();
}

} // namespace norvane
