// Which channels of the input each run of a graph reads. A graph reads the
// channels its "in:K" inputs name; a file with more channels than that
// would lose some without a word, so the user says what to do with them:
// run the graph once per channel (a graph of one channel on a stereo file
// gives a stereo file), or pick one channel.
#pragma once

#include <string>
#include <vector>

namespace norvane {

// One file among the inputs, whose channels follow those of the files
// before it.
struct InputPart {
    std::string name;
    int channels = 0;
};

enum class ChannelUse {
    as_read,     // every channel must be read by the graph
    per_channel, // the graph (reading one channel) runs once per channel
    pick,        // the graph (reading one channel) reads one chosen channel
};

struct ChannelChoice {
    ChannelUse use = ChannelUse::as_read;
    int channel = 0; // with pick: the channel, from 0
};

// For each run of the graph, the input channel each of its channels reads.
// Throws InputError naming the file and its channels when a file has
// channels the graph would not read, or a file none of whose channels it
// reads, and when the choice does not fit the graph.
std::vector<std::vector<int>> plan_channels(int graph_reads, const std::vector<InputPart> &parts,
                                            const ChannelChoice &choice);

} // namespace norvane
