// libFuzzer target: the bytes are a graph file. It is read, checked against
// the module, its memory weighed and its inputs looked over for the
// warnings, as `norvane check` does before building it. Every refusal must
// be an InputError (the command's exit status 2 with a message); any other
// exception, a crash or a sanitizer report is a fault. The message of each
// refusal is built in full, so the code that prints values for messages is
// exercised too.
#include "engine/messages.h"
#include "fuzz/fuzz_module.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/graph_text.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_warnings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

using namespace norvane;

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "fuzz_graph_file: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_module();
    set_message_sink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(bytes), size);
    try {
        GraphDesign graph = parse_graph_json(text, "fuzz.json");
        check_graph(graph, fuzz_module(), 2);
        check_graph_memory(graph, std::uint64_t{256} << 20);
        for (const std::string &line : mapped_input_warnings(graph))
            if (line.empty()) fault("an empty warning");
        for (const UnitDesign &unit : graph.units) (void)describe_inputs(unit);
    } catch (const InputError &e) {
        if (std::string_view(e.what()).empty()) fault("an InputError without a message");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_graph_file: not an InputError: %s\n", e.what());
        std::abort();
    }
    return 0;
}
