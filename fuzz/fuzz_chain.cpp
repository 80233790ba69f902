// libFuzzer target: the bytes are an inline chain (`norvane render --chain`),
// the first byte choosing the number of input channels. The chain is parsed
// and the graph it makes checked and looked over for warnings; every
// refusal must be an InputError, anything else is a fault.
#include "engine/messages.h"
#include "fuzz/fuzz_module.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_warnings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_module();
    set_message_sink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size == 0) return 0;
    const int channels = 1 + bytes[0] % 4;
    const std::string_view text(reinterpret_cast<const char *>(bytes + 1), size - 1);
    try {
        const GraphDesign graph = parse_chain(text, channels);
        check_graph(graph, fuzz_module(), channels);
        check_graph_memory(graph, std::uint64_t{256} << 20);
        (void)mapped_input_warnings(graph);
    } catch (const InputError &e) {
        if (std::string_view(e.what()).empty()) {
            std::fprintf(stderr, "fuzz_chain: an InputError without a message\n");
            std::abort();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_chain: not an InputError: %s\n", e.what());
        std::abort();
    }
    return 0;
}
