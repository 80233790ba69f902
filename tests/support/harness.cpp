/*
 * Loads the module once per process and gives each test its own world, made on first use. TearDown
 * destroys the graphs first, because their units must return pool memory before the pool is
 * counted.
 */
#include "harness.h"

#include "alloc_counter.h"

#include <cstdlib>

namespace norvane::test {

const Module &module() {
    static std::unique_ptr<Module> loaded = Module::open(NORVANE_MODULE_PATH);
    return *loaded;
}

World &EngineTest::world() {
    if (!world_) world_ = std::make_unique<World>(options);
    return *world_;
}

Graph &EngineTest::make_graph(const GraphOptions &graph_options) {
    graphs_.push_back(std::make_unique<Graph>(module(), world(), graph_options));
    return *graphs_.back();
}

void EngineTest::destroy_graphs() { graphs_.clear(); }

void EngineTest::TearDown() {
    destroy_graphs();
    // A test that never called world() has no pool to check.
    if (world_) {
        EXPECT_EQ(world_->pool().live_blocks(), 0u) << "units did not return all their pool memory";
        EXPECT_EQ(world_->pool().live_bytes(), 0u);
    }
}

} // namespace norvane::test
