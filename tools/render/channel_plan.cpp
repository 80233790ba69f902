/*
 * Turns the user's choice and the files' channel counts into one list of channel indices per run
 * of the graph. The choice decides the check: as_read measures each file against what the graph
 * reads, the other two require a graph reading at most one channel. Indices run from 0 across the
 * files in order, while messages number channels from 1.
 */
#include "tools/render/channel_plan.h"

#include "tools/graph/input_error.h"

namespace norvane {

namespace {

std::string channels_text(int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

std::string reads_text(int reads) {
    if (reads == 0) return "no channel";
    if (reads == 1) return "only in:0";
    return "in:0 to in:" + std::to_string(reads - 1);
}

int total_channels(const std::vector<InputPart> &parts) {
    int total = 0;
    for (const InputPart &part : parts)
        total += part.channels;
    return total;
}

// Every file's channels must all be read.
void check_all_read(int reads, const std::vector<InputPart> &parts) {
    // Two stereo files with reads 3: the first spans 0 to 2 and passes, the second 2 to 4 and
    // throws, naming channel 4 as lost.
    int first = 0;
    for (const InputPart &part : parts) {
        const int end = first + part.channels;
        // Tested before the partial case, whose condition such a file can also meet but whose
        // advice differs.
        if (first >= reads)
            throw InputError(part.name + ": the graph reads none of its " + (part.channels == 1 ? std::string("channel") : channels_text(part.channels)) +
                             " (it reads " + reads_text(reads) + "); leave the file out, or wire in:" +
                             std::to_string(first) + " into the graph");
        if (end > reads) {
            const std::string which =
                end - reads == 1 ? "channel " + std::to_string(end) : "channels " + std::to_string(reads + 1) + " to " + std::to_string(end);
            throw InputError(part.name + ": " + channels_text(part.channels) + ", but the graph reads " +
                             reads_text(reads) + ", so " + which +
                             " would be lost; give --per-channel to run the graph once per channel, or --channel N "
                             "to pick one");
        }
        first = end;
    }
}

void check_one_channel_graph(int reads, const char *option) {
    if (reads > 1)
        throw InputError(std::string(option) + " runs a graph that reads one channel, but this graph reads " +
                         reads_text(reads));
}

} // namespace

std::vector<std::vector<int>> plan_channels(int reads, const std::vector<InputPart> &parts,
                                            const ChannelChoice &choice) {
    const int total = total_channels(parts);
    switch (choice.use) {
    case ChannelUse::as_read: {
        check_all_read(reads, parts);
        std::vector<int> channels;
        // The list follows the graph, not the input: one mono file with reads 2 gives {0, 1},
        // where 1 lies past the input.
        for (int k = 0; k < reads; ++k)
            channels.push_back(k);
        return {channels};
    }
    case ChannelUse::per_channel: {
        check_one_channel_graph(reads, "--per-channel");
        std::vector<std::vector<int>> lanes;
        for (int c = 0; c < total; ++c)
            lanes.push_back({c});
        return lanes;
    }
    case ChannelUse::pick:
        check_one_channel_graph(reads, "--channel");
        // With no input channels every choice is refused. Index 2 on a stereo input is reported as
        // --channel 3.
        if (choice.channel < 0 || choice.channel >= total)
            throw InputError("--channel " + std::to_string(choice.channel + 1) + ": the input has " +
                             channels_text(total) + " (1 to " + std::to_string(total) + ")");
        return {{choice.channel}};
    }
    return {};
}

} // namespace norvane
