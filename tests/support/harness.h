// Shared test fixture: the built module loaded through the engine, a fresh
// world per test, and the two checks every test that runs units must pass:
// the pool is back to zero live blocks when the test ends, and no
// calculation function made a system allocation (see alloc_counter.h).
#pragma once

#include "engine/graph.h"
#include "engine/messages.h"
#include "engine/module.h"
#include "engine/world.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace norvane::test {

// The module file built with this tree, loaded once per test process.
const Module &module();

class EngineTest : public ::testing::Test {
protected:
    // Adjust before the first call of world().
    WorldOptions options;

    World &world();
    // A graph owned by the fixture; destroyed before the pool check.
    Graph &make_graph(const GraphOptions &graph_options = {});
    // Destroys every graph made so far (their units' destructors run).
    void destroy_graphs();

    void TearDown() override;

private:
    std::unique_ptr<World> world_;
    std::vector<std::unique_ptr<Graph>> graphs_;
};

} // namespace norvane::test
